// The active document's part that the host models: its active render
// settings with their post-effects, in list order.
#pragma once

#include "model/values.h"

#include <cstdint>
#include <string>
#include <vector>

namespace khost {

// A scene node: render settings or a post-effect.
struct SceneNode {
    int32_t type = 0;
    ContainerData data;
    int32_t bits = 0;
};

struct Scene {
    std::string name = "Untitled";
    SceneNode render_settings;
    std::vector<SceneNode> post_effects;
};

// The same render settings (type and entries) and the same post-effects
// (types and bits, in order); names and journals aside.
inline bool SameScene(const Scene& a, const Scene& b) {
    if (a.render_settings.type != b.render_settings.type || !(a.render_settings.data == b.render_settings.data) ||
        a.post_effects.size() != b.post_effects.size())
        return false;
    for (std::size_t i = 0; i < a.post_effects.size(); ++i)
        if (a.post_effects[i].type != b.post_effects[i].type || a.post_effects[i].bits != b.post_effects[i].bits)
            return false;
    return true;
}

}  // namespace khost
