/*
 * Keeps one table of Kestrel's options and answers lookups on it by gadget, preference key,
 * render-settings key and post-effect type. Small builder functions make the rows, each filling
 * only the fields its sort of option needs. The lookups scan the table from the top and return the
 * first match, or null. What they return points into static storage, so callers may keep it and
 * must not free it.
 */
#include "kestrel/kestrel_facts.h"

#include <algorithm>
#include <iterator>

namespace khost::kestrel {

namespace {

struct KeyName {
    int32_t key;
    const char* name;
};

// The render-settings keys the options write, where a key's name is not
// the name of the option that writes it.
constexpr KeyName kRenderKeys[] = {
    {5008, "output width"},
    {5009, "output height"},
    {5016, "frame range"},
    {6017, "reflection"},
    {6018, "refraction"},
    {6020, "limit reflections to floor and sky"},
    {6021, "limit shadows to soft"},
};

// The initialiser fills the fields by position, up to render; the default lies beyond them and is
// set afterwards. Reordering Option's fields would break these builders.
Option Choice(int32_t gadget, int32_t key, const char* name, std::vector<int32_t> entries, int32_t default_entry,
              Override render = {}) {
    Option o{gadget, Kind::kChoice, key, name, std::move(entries), std::move(render)};
    o.default_value = default_entry;
    return o;
}
Option Switch(int32_t gadget, int32_t key, const char* name, Override render = {}) {
    // The default value stays 0, so a switch starts off unless its row is wrapped in On.
    return {gadget, Kind::kSwitch, key, name, {}, std::move(render)};
}
Option Group(int32_t gadget, int32_t key, const char* name, std::vector<PostEffectType> types) {
    // The filled type list is what marks a group switch for the enabling rules and the profile.
    // Its override stays empty, because a group acts on post-effects and not on render-settings
    // keys.
    return {gadget, Kind::kSwitch, key, name, {}, {}, std::move(types)};
}

Override ForcesOff(std::vector<int32_t> keys) { return {Override::kForcesOff, std::move(keys)}; }
Override ForcesOn(std::vector<int32_t> keys, int32_t gate = 0) { return {Override::kForcesOn, std::move(keys), gate}; }
// Without a fallback value, an entry missing from the pairs writes nothing. Anti-aliasing has the
// fallback 2, so its entry 6002 writes 2 although only 6000 and 6001 are paired.
Override SetsEntry(int32_t key, std::vector<std::pair<int32_t, int32_t>> values,
                   std::optional<int32_t> otherwise = std::nullopt) {
    return {Override::kSetsEntry, {key}, 0, 0, std::move(values), otherwise};
}
// The divisor is the entry less the base: with base 6040, entry 6041 divides by 1, 6044 by 4 and
// 6056 by 16. A new entry must therefore be numbered by its divisor.
Override DividesSize(std::vector<int32_t> keys, int32_t gate, int32_t gate_entry, int32_t base) {
    return {Override::kDividesSize, std::move(keys), gate, gate_entry, {}, std::nullopt, base};
}
Override Saves(int32_t key, int32_t node_command_gate) { return {Override::kSaves, {key}, node_command_gate}; }

// A switch that is on by default; the others are off.
Option On(Option o) {
    o.default_value = 1;
    return o;
}

// Made on first use: the profile's tables, made at start-up in other
// units, are taken from it.
const std::vector<Option>& MakeOptions() {
    // Rows stay in gadget order, which callers are promised. Key 6020 stands in two rows that
    // cannot both write it: 10014 writes false only while off, and 10016 writes true only while
    // 10014 is on.
    static const std::vector<Option> options = {
        Choice(10002, 7002, "frames", {6020, 6021, 6023}, 6020, SetsEntry(5016, {{6020, 1}, {6021, 3}, {6023, 2}})),
        Choice(10003, 7003, "render into", {6030, 6031}, 6030),
        // The Picture Viewer's output size.
        Choice(10004, 7004, "output size", {6041, 6042, 6043, 6044, 6048, 6056}, 6041,
               DividesSize({5008, 5009}, 10003, 6031, 6040)),
        Switch(10005, 7005, "sub-polygon displacement", ForcesOff({5202})),
        Switch(10006, 7006, "textures", ForcesOff({5076})),
        Switch(10007, 7025, "render as editor", ForcesOn({5021})),
        Choice(10008, 7000, "anti-aliasing", {6000, 6001, 6002}, 6000, SetsEntry(5002, {{6000, 0}, {6001, 1}}, 2)),
        Choice(10009, 7001, "anti-aliasing preset", {6010, 6011}, 6010, SetsEntry(5070, {{6010, 0}}, 1)),
        {10010, Kind::kShown, 0, nullptr, {6070, 6073, 6075}},
        On(Switch(10012, 7026, "save the image", Saves(7004, 10013))),
        Switch(10013, 7027, "saving set up by the render settings"),  // chooses 10012's node command
        Switch(10014, 7008, "reflection and refraction", ForcesOff({6017, 6018, 6020})),
        On(Switch(10015, 7010, "shadows", ForcesOff({6019}))),
        Switch(10016, 7009, "limit reflections", ForcesOn({6020}, 10014)),
        Switch(10017, 7024, "limit shadows", ForcesOn({6021}, 10015)),
        Switch(10018, 7011, "volumetric lighting", ForcesOff({5069})),
        Switch(10019, 7014, "hair", ForcesOff({5604})),
        On(Switch(10020, 7012, "level of detail", ForcesOff({5064}))),
        Switch(10021, 7007, "transparency", ForcesOff({6016})),
        Switch(10022, 7013, "blurriness", ForcesOff({5052})),
        On(Switch(kPostEffectsSwitch, 7015, "post-effects", ForcesOff({5401}))),  // and the groups' gate
        Group(10024, 7016, "ambient occlusion", {{300001045, "Ambient occlusion"}}),
        Group(10025, 7017, "caustics", {{1000970, "Caustics"}}),
        Group(10026, 7018, "depth of field", {{1001400, "Depth of field"}}),
        On(Group(10027, 7019, "global illumination", {{1021096, "Global illumination"}})),
        Group(10028, 7020, "glow, highlights and lens effects",
              {{1001401, "Glow"}, {1001402, "Highlights"}, {1001007, "Lens effects"}}),
        Group(10029, 7022, "sketch and toon", {{1017325, "Sketch and Toon"}}),
        Group(10030, 7021, "cel renderer", {{1001049, "Cel renderer"}}),
        Group(10031, 7023, "motion blur", {{1001010, "Motion blur"}, {1002008, "Vector motion blur"}}),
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
    // A key of 0 matches nothing, since 0 marks a row that stores nothing.
    const auto it = std::find_if(kOptions.begin(), kOptions.end(),
                                 [&](const Option& o) { return o.pref_key != 0 && o.pref_key == key; });
    return it == kOptions.end() ? nullptr : it->pref_name;
}

// Preference keys and render-settings keys are separate numberings that overlap: 7004 is "output
// size" as a preference and "save the image" here. Looking a key up with the wrong function can
// give a plausible but false name.
const char* RenderKeyName(int32_t key) {
    const auto it =
        std::find_if(std::begin(kRenderKeys), std::end(kRenderKeys), [&](const KeyName& k) { return k.key == key; });
    // The explicit names come first because one option may write several keys: 5008 gives "output
    // width" and not the option's "output size". Key 5202 has no such name and falls through to
    // "sub-polygon displacement".
    if (it != std::end(kRenderKeys)) return it->name;
    // A key no name is given for is named by the option that writes it.
    for (const Option& o : Options())
        if (std::find(o.render.keys.begin(), o.render.keys.end(), key) != o.render.keys.end()) return o.pref_name;
    return nullptr;
}

const char* PostEffectName(int32_t type) {
    for (const Option& o : Options())
        for (const PostEffectType& t : o.group)
            if (t.type == type) return t.name;
    return nullptr;
}

std::vector<int32_t> PostEffectTypes() {
    std::vector<int32_t> types;
    // A group with several types adds them side by side in its row's order, so 10028 gives
    // 1001401, 1001402 and 1001007.
    for (const Option& o : Options())
        for (const PostEffectType& t : o.group) types.push_back(t.type);
    return types;
}

}  // namespace khost::kestrel
