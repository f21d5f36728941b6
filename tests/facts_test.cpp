// The host's statement of Kestrel (its facts) against the stand-in's own
// documents: a render in the default document or in examples/scene.json
// shows every option at work, so each holds every render-settings key an
// option writes and, but for those a scene rarely has, every post-effect
// type a group keeps.
#include "harness.h"

#include "io/readable_names.h"
#include "kestrel/kestrel_facts.h"

#include <algorithm>
#include <set>

namespace ktest {
namespace {

// Types the documents leave out on purpose: a render there shows the
// plug-in passing over a group whose post-effects the scene does not have.
const std::set<int32_t> kTypesLeftOut = {1001400, 1001402, 1001007, 1017325, 1001010, 1002008};

TEST(Facts, TheDocumentsHoldEveryRenderKeyAndPostEffectTypeTheFactsList) {
    std::string error;
    const auto example = khost::LoadSceneFile(KESTREL_SOURCE_DIR "/examples/scene.json", error);
    ASSERT_TRUE(example) << error;
    const std::pair<const char*, khost::Scene> documents[] = {
        {"the stand-in's default document (services/scene_service.cpp)", khost::SceneService::DefaultScene()},
        {"examples/scene.json", *example},
    };
    std::set<int32_t> keys;
    for (const khost::kestrel::Option& o : khost::kestrel::Options())
        keys.insert(o.render.keys.begin(), o.render.keys.end());
    ASSERT_FALSE(keys.empty());
    for (const auto& [name, scene] : documents) {
        for (int32_t key : keys)
            EXPECT_NE(scene.render_settings.data.Find(key), nullptr)
                << name << " lacks render-settings key " << key << " (" << khost::RenderKeyName(key)
                << "); add it with the scene's own value";
        for (int32_t type : khost::kestrel::PostEffectTypes()) {
            if (kTypesLeftOut.count(type) != 0) continue;
            EXPECT_TRUE(std::any_of(scene.post_effects.begin(), scene.post_effects.end(),
                                    [&](const khost::SceneNode& p) { return p.type == type; }))
                << name << " lacks post-effect type " << type << " (" << khost::PostEffectName(type) << ")";
        }
    }
}

}  // namespace
}  // namespace ktest
