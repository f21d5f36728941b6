/*
 * Turns numeric keys and types into names: a render key is looked up in the small table here and
 * then in the plug-in's words, while post-effect types and preference keys go straight to those
 * words.
 */
#include "io/readable_names.h"

#include "kh_scene.h"
#include "model/vocabulary.h"

#include <algorithm>
#include <iterator>

namespace khost {

namespace {

struct Name {
    int32_t id;
    const char* name;
};

// The render-settings parameters the host itself models; the plug-in's
// words name the others.
constexpr Name kRenderKeys[] = {
    {5030, "frame rate"},
    {5300, "render engine"},
    {KH_COMMAND_PARAMETER_LEVEL, "saving, as set up by the node command"},
};

// N is deduced from the array, so a new row needs no count; the first match wins.
template <std::size_t N>
const char* Lookup(const Name (&table)[N], int32_t id) {
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const Name& n) { return n.id == id; });
    return it == std::end(table) ? nullptr : it->name;
}

}  // namespace

const char* RenderKeyName(int32_t key) {
    const char* name = Lookup(kRenderKeys, key);
    return name ? name : PluginWords().RenderKeyName(key);
}
const char* PostEffectName(int32_t type) { return PluginWords().PostEffectName(type); }
const char* PreferenceKeyName(int32_t key) { return PluginWords().PreferenceKeyName(key); }

}  // namespace khost
