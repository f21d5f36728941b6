#include "io/readable_names.h"

#include "kh_scene.h"

#include <algorithm>
#include <iterator>

namespace khost {

namespace {

struct Name {
    int32_t id;
    const char* name;
};

// The render-settings parameters the host models, named by the option that
// drives each.
constexpr Name kRenderKeys[] = {
    {5002, "anti-aliasing"},
    {5008, "output width"},
    {5009, "output height"},
    {5016, "frame range"},
    {5021, "render as editor"},
    {5030, "frame rate"},
    {5052, "blurriness"},
    {5064, "level of detail"},
    {5069, "volumetric lighting"},
    {5070, "anti-aliasing preset"},
    {5076, "textures"},
    {5202, "sub-polygon displacement"},
    {5300, "render engine"},
    {5401, "post-effects"},
    {5604, "hair"},
    {6016, "transparency"},
    {6017, "reflection"},
    {6018, "refraction"},
    {6019, "shadows"},
    {6020, "limit reflections to floor and sky"},
    {6021, "limit shadows to soft"},
    {7004, "save the image"},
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

constexpr Name kPreferenceKeys[] = {
    {7000, "anti-aliasing"},
    {7001, "anti-aliasing preset"},
    {7002, "frames"},
    {7003, "render into"},
    {7004, "output size"},
    {7005, "sub-polygon displacement"},
    {7006, "textures"},
    {7007, "transparency"},
    {7008, "reflection and refraction"},
    {7009, "limit reflections"},
    {7010, "shadows"},
    {7011, "volumetric lighting"},
    {7012, "level of detail"},
    {7013, "blurriness"},
    {7014, "hair"},
    {7015, "post-effects"},
    {7016, "ambient occlusion"},
    {7017, "caustics"},
    {7018, "depth of field"},
    {7019, "global illumination"},
    {7020, "glow, highlights and lens effects"},
    {7021, "cel renderer"},
    {7022, "sketch and toon"},
    {7023, "motion blur"},
    {7024, "limit shadows"},
    {7025, "render as editor"},
    {7026, "save the image"},
    {7027, "saving set up by the render settings"},
};

template <std::size_t N>
const char* Lookup(const Name (&table)[N], int32_t id) {
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const Name& n) { return n.id == id; });
    return it == std::end(table) ? nullptr : it->name;
}

}  // namespace

const char* RenderKeyName(int32_t key) { return Lookup(kRenderKeys, key); }
const char* PostEffectName(int32_t type) { return Lookup(kPostEffects, type); }
const char* PreferenceKeyName(int32_t key) { return Lookup(kPreferenceKeys, key); }

}  // namespace khost
