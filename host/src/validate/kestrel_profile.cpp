/*
 * Works out from a set of gadget values what the Kestrel plug-in should do with them: which
 * gadgets are enabled, what the render settings become and which post-effects are switched off.
 * The tables relate gadget ids to their entries, preference keys and post-effect types. The
 * Expected functions change neither the scene nor the settings passed in, and
 * KestrelProfileApplies tells whether the module is one these expectations fit.
 */
#include "validate/kestrel_profile.h"

#include "kh_scene.h"
#include "validate/probe.h"

#include <set>

namespace khost::validate {

const int kChoiceGadgets[5] = {10002, 10003, 10004, 10008, 10009};
const int kSwitchGadgets[23] = {10005, 10006, 10007, 10012, 10013, 10014, 10015, 10016, 10017, 10018, 10019, 10020,
                                10021, 10022, 10023, 10024, 10025, 10026, 10027, 10028, 10029, 10030, 10031};
// 10010 has entries here but is not among kChoiceGadgets, so IsChoice is false for it.
const std::map<int, std::vector<int>> kEntries = {
    {10002, {6020, 6021, 6023}}, {10003, {6030, 6031}}, {10004, {6041, 6042, 6043, 6044, 6048, 6056}},
    {10008, {6000, 6001, 6002}}, {10009, {6010, 6011}}, {10010, {6070, 6073, 6075}}};
// Holds the 5 choices and 23 switches, each with its own key from 7000 to 7027. The keys do not
// follow gadget order (10030 has 7021, 10029 has 7022), so look them up rather than compute them.
const std::map<int, int> kPrefKey = {
    {10008, 7000}, {10009, 7001}, {10002, 7002}, {10003, 7003}, {10004, 7004}, {10005, 7005}, {10006, 7006},
    {10021, 7007}, {10014, 7008}, {10016, 7009}, {10015, 7010}, {10018, 7011}, {10020, 7012}, {10022, 7013},
    {10019, 7014}, {10023, 7015}, {10024, 7016}, {10025, 7017}, {10026, 7018}, {10027, 7019}, {10028, 7020},
    {10030, 7021}, {10029, 7022}, {10031, 7023}, {10017, 7024}, {10007, 7025}, {10012, 7026}, {10013, 7027}};
// Each post-effect type stands under one switch only, so a single switch decides for it in
// ExpectedBits.
const std::map<int, std::vector<int32_t>> kGroups = {
    {10027, {1021096}}, {10024, {300001045}}, {10025, {1000970}}, {10026, {1001400}},
    {10028, {1001401, 1001402, 1001007}}, {10029, {1017325}}, {10031, {1001010, 1002008}}, {10030, {1001049}}};

bool IsChoice(int gadget) {
    for (int g : kChoiceGadgets)
        if (g == gadget) return true;
    return false;
}

// The settings must hold 10003 whichever gadget is asked about, because it is read first and at()
// throws when it is missing.
bool ExpectedEnabled(const Settings& s, int gadget) {
    const bool editor = s.at(10003) == 6030;
    switch (gadget) {
        case 10009: return s.at(10008) != 6000;
        case 10004:
        case 10012: return !editor;
        // Needs both conditions: with 10003 at 6030 it is disabled even when 10012 is on.
        case 10013: return !editor && s.at(10012) != 0;
        case 10016: return s.at(10014) != 0;
        case 10017: return s.at(10015) != 0;
        default:
            if (gadget >= 10024 && gadget <= 10031) return s.at(10023) != 0;
            return true;
    }
}

ContainerData ExpectedRender(const ContainerData& scene, const Settings& s) {
    ContainerData d = scene;
    auto on = [&](int g) { return s.at(g) != 0; };
    // Writes false only when the switch is off. When it is on, the scene's own value stays, even
    // if that is already false or the key is absent.
    auto force_off = [&](int g, std::initializer_list<int32_t> keys) {
        if (!on(g))
            for (int32_t k : keys) d.Set(k, Value(false));
    };
    // With both on, 7004 keeps the scene's value. Otherwise it is written either way, so 10013
    // without 10012 gives false.
    if (on(10012) && on(10013)) {
        d.Set(28501, Value(int32_t{1440}));  // what the host's node command does
    } else {
        d.Set(7004, Value(on(10012)));
    }
    const int aa = s.at(10008);
    d.Set(5002, Value(int32_t{aa == 6000 ? 0 : aa == 6001 ? 1 : 2}));
    // Written even when 10008 is 6000, although ExpectedEnabled then has 10009 disabled.
    d.Set(5070, Value(int32_t{s.at(10009) == 6010 ? 0 : 1}));
    const std::map<int, int32_t> frames = {{6020, 1}, {6021, 3}, {6023, 2}};
    if (frames.count(s.at(10002))) d.Set(5016, Value(frames.at(s.at(10002))));
    if (s.at(10003) == 6031 && s.at(10004) > 6040) {
        // The entry id carries the divisor: 6042 gives 2, so 1280.0 becomes 640.0, and 6056 gives
        // 16. The test above keeps it from being zero or negative. A key that is missing or not a
        // double counts as 0.0 and is written as such.
        const double divisor = s.at(10004) - 6040;
        for (int32_t key : {5008, 5009}) {
            const Value* v = scene.Find(key);
            const double was = (v && std::holds_alternative<double>(*v)) ? std::get<double>(*v) : 0.0;
            d.Set(key, Value(was / divisor));
        }
    }
    force_off(10006, {5076});
    force_off(10005, {5202});
    if (on(10007)) d.Set(5021, Value(true));
    force_off(10021, {6016});
    force_off(10015, {6019});
    if (on(10015) && on(10017)) d.Set(6021, Value(true));
    force_off(10020, {5064});
    force_off(10022, {5052});
    force_off(10019, {5604});
    force_off(10014, {6017, 6018, 6020});
    // Cannot clash with the line above, which acts only when 10014 is off. With 10014 on and 10016
    // off, 6020 stays as the scene has it.
    if (on(10014) && on(10016)) d.Set(6020, Value(true));
    force_off(10018, {5069});
    force_off(10023, {5401});
    return d;
}

std::vector<int32_t> ExpectedBits(const std::vector<SceneNode>& effects, const Settings& s) {
    std::vector<int32_t> bits;
    std::set<int32_t> seen;
    for (const SceneNode& p : effects) {
        int32_t b = p.bits;
        // Recorded before any other test, so a first effect that is already off still uses up its
        // type. With 10023 on and 10025 off, two effects of type 1000970 that are on end as one
        // off and one on.
        const bool first = seen.insert(p.type).second;
        bool suppressed = false;
        for (const auto& [gadget, types] : kGroups)
            for (int32_t t : types)
                if (t == p.type && s.at(gadget) == 0) suppressed = true;
        if (s.at(10023) != 0 && suppressed && first && (b & KH_POST_EFFECT_BIT_OFF) == 0) b |= KH_POST_EFFECT_BIT_OFF;
        bits.push_back(b);
    }
    return bits;
}

std::string Describe(const Settings& s) {
    std::string out;
    for (const auto& [g, v] : s) out += std::to_string(g) + "=" + std::to_string(v) + " ";
    return out;
}

// The command is looked up only after "start" has succeeded. False covers a module that fails to
// start as well as one without the command, and why tells them apart; on true, why is left alone.
bool KestrelProfileApplies(const Context& c, std::string& why) {
    Probe p(c, c.plugin);
    std::string error;
    if (!p.session->RunLine("start", error)) {
        why = "the module does not start: " + error;
        return false;
    }
    if (p.host->commands().Find(kKestrel) != nullptr) return true;
    why = "not Kestrel: the module registers no command " + std::to_string(kKestrel);
    return false;
}

}  // namespace khost::validate
