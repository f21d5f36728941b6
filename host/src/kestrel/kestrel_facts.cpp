#include "kestrel/kestrel_facts.h"

#include <algorithm>
#include <iterator>

namespace khost::kestrel {

namespace {

struct KeyName {
    int32_t key;
    const char* name;
};

// The render-settings keys the options write.
constexpr KeyName kRenderKeys[] = {
    {5002, "anti-aliasing"},
    {5008, "output width"},
    {5009, "output height"},
    {5016, "frame range"},
    {5021, "render as editor"},
    {5052, "blurriness"},
    {5064, "level of detail"},
    {5069, "volumetric lighting"},
    {5070, "anti-aliasing preset"},
    {5076, "textures"},
    {5202, "sub-polygon displacement"},
    {5401, "post-effects"},
    {5604, "hair"},
    {6016, "transparency"},
    {6017, "reflection"},
    {6018, "refraction"},
    {6019, "shadows"},
    {6020, "limit reflections to floor and sky"},
    {6021, "limit shadows to soft"},
    {7004, "save the image"},
};

Option Choice(int32_t gadget, int32_t key, const char* name, std::vector<int32_t> entries, int32_t default_entry,
              std::vector<int32_t> render_keys = {}) {
    Option o{gadget, Kind::kChoice, key, name, std::move(entries), std::move(render_keys)};
    o.default_value = default_entry;
    return o;
}
// A switch that, off, writes false under its keys.
Option ForcesOff(int32_t gadget, int32_t key, const char* name, std::vector<int32_t> render_keys) {
    return {gadget, Kind::kSwitch, key, name, {}, std::move(render_keys), true};
}
Option Switch(int32_t gadget, int32_t key, const char* name, std::vector<int32_t> render_keys = {}) {
    return {gadget, Kind::kSwitch, key, name, {}, std::move(render_keys)};
}
Option Group(int32_t gadget, int32_t key, const char* name, std::vector<int32_t> types) {
    return {gadget, Kind::kSwitch, key, name, {}, {}, false, std::move(types)};
}
// A switch that is on by default; the others are off.
Option On(Option o) {
    o.default_value = 1;
    return o;
}

// Made on first use: the profile's tables, made at start-up in other
// units, are taken from it.
const std::vector<Option>& MakeOptions() {
    static const std::vector<Option> options = {
        Choice(10002, 7002, "frames", {6020, 6021, 6023}, 6020, {5016}),
        Choice(10003, 7003, "render into", {6030, 6031}, 6030),
        Choice(10004, 7004, "output size", {6041, 6042, 6043, 6044, 6048, 6056}, 6041, {5008, 5009}),
        ForcesOff(10005, 7005, "sub-polygon displacement", {5202}),
        ForcesOff(10006, 7006, "textures", {5076}),
        Switch(10007, 7025, "render as editor", {5021}),
        Choice(10008, 7000, "anti-aliasing", {6000, 6001, 6002}, 6000, {5002}),
        Choice(10009, 7001, "anti-aliasing preset", {6010, 6011}, 6010, {5070}),
        {10010, Kind::kShown, 0, nullptr, {6070, 6073, 6075}},
        On(Switch(10012, 7026, "save the image", {7004})),
        Switch(10013, 7027, "saving set up by the render settings"),
        ForcesOff(10014, 7008, "reflection and refraction", {6017, 6018, 6020}),
        On(ForcesOff(10015, 7010, "shadows", {6019})),
        Switch(10016, 7009, "limit reflections", {6020}),
        Switch(10017, 7024, "limit shadows", {6021}),
        ForcesOff(10018, 7011, "volumetric lighting", {5069}),
        ForcesOff(10019, 7014, "hair", {5604}),
        On(ForcesOff(10020, 7012, "level of detail", {5064})),
        ForcesOff(10021, 7007, "transparency", {6016}),
        ForcesOff(10022, 7013, "blurriness", {5052}),
        On(ForcesOff(10023, 7015, "post-effects", {5401})),
        Group(10024, 7016, "ambient occlusion", {300001045}),
        Group(10025, 7017, "caustics", {1000970}),
        Group(10026, 7018, "depth of field", {1001400}),
        On(Group(10027, 7019, "global illumination", {1021096})),
        Group(10028, 7020, "glow, highlights and lens effects", {1001401, 1001402, 1001007}),
        Group(10029, 7022, "sketch and toon", {1017325}),
        Group(10030, 7021, "cel renderer", {1001049}),
        Group(10031, 7023, "motion blur", {1001010, 1002008}),
        {10032, Kind::kButton},
        {10033, Kind::kButton},
    };
    return options;
}

}  // namespace

const std::vector<Option>& Options() { return MakeOptions(); }

const Option* OptionOfGadget(int32_t gadget) {
    const std::vector<Option>& kOptions = Options();
    const auto it = std::find_if(kOptions.begin(), kOptions.end(), [&](const Option& o) { return o.gadget == gadget; });
    return it == kOptions.end() ? nullptr : &*it;
}

const char* PreferenceKeyName(int32_t key) {
    const std::vector<Option>& kOptions = Options();
    const auto it = std::find_if(kOptions.begin(), kOptions.end(),
                                 [&](const Option& o) { return o.pref_key != 0 && o.pref_key == key; });
    return it == kOptions.end() ? nullptr : it->pref_name;
}

const char* RenderKeyName(int32_t key) {
    const auto it =
        std::find_if(std::begin(kRenderKeys), std::end(kRenderKeys), [&](const KeyName& k) { return k.key == key; });
    return it == std::end(kRenderKeys) ? nullptr : it->name;
}

}  // namespace khost::kestrel
