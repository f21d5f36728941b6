/*
 * Looks up display names for numeric ids in two small constant tables. Render keys missing from
 * the host's table are passed on to Kestrel's facts; post-effects have no such second source.
 */
#include "io/readable_names.h"

#include "kestrel/kestrel_facts.h"
#include "kh_scene.h"

#include <algorithm>
#include <iterator>

namespace khost {

namespace {

struct Name {
    int32_t id;
    const char* name;
};

// The render-settings parameters the host models that no option of
// Kestrel's writes; the others are named in Kestrel's facts.
constexpr Name kRenderKeys[] = {
    {5030, "frame rate"},
    {5300, "render engine"},
    {KH_COMMAND_PARAMETER_LEVEL, "saving, as set up by the node command"},
};

constexpr Name kPostEffects[] = {
    {300001045, "Ambient occlusion"},
    {1000970, "Caustics"},
    {1001007, "Lens effects"},
    {1001010, "Motion blur"},
    {1001049, "Cel renderer"},
    {1001400, "Depth of field"},
    {1001401, "Glow"},
    {1001402, "Highlights"},
    {1002008, "Vector motion blur"},
    {1017325, "Sketch and Toon"},
    {1021096, "Global illumination"},
};

// Taking the table by reference lets N follow its length, so adding a row needs no other change.
// The scan is linear and the first match wins, so table order does not matter while ids are
// unique.
template <std::size_t N>
const char* Lookup(const Name (&table)[N], int32_t id) {
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const Name& n) { return n.id == id; });
    return it == std::end(table) ? nullptr : it->name;
}

}  // namespace

const char* RenderKeyName(int32_t key) {
    // The host's own names take precedence over Kestrel's for the same key.
    const char* name = Lookup(kRenderKeys, key);
    return name ? name : kestrel::RenderKeyName(key);
}
const char* PostEffectName(int32_t type) { return Lookup(kPostEffects, type); }

}  // namespace khost
