#include "kestrel/kestrel_profile.h"

#include "kestrel/kestrel_facts.h"
#include "kh_scene.h"
#include "kestrel/kestrel_enabling.h"
#include "validate/probe.h"

#include <optional>
#include <set>

namespace khost::validate {

namespace {

using kestrel::Kind;
using kestrel::Options;

std::vector<int> Gadgets(Kind kind) {
    std::vector<int> gadgets;
    for (const kestrel::Option& o : Options())
        if (o.kind == kind && o.pref_key != 0) gadgets.push_back(o.gadget);
    return gadgets;
}

template <class T, class F>
std::map<int, T> ByGadget(F&& take) {
    std::map<int, T> by;
    for (const kestrel::Option& o : Options())
        if (auto value = take(o)) by[o.gadget] = *value;
    return by;
}

}  // namespace

const std::vector<int> kChoiceGadgets = Gadgets(Kind::kChoice);
const std::vector<int> kSwitchGadgets = Gadgets(Kind::kSwitch);
const std::map<int, std::vector<int>> kEntries = ByGadget<std::vector<int>>(
    [](const kestrel::Option& o) { return o.entries.empty() ? std::nullopt : std::optional(o.entries); });
const std::map<int, int> kPrefKey = ByGadget<int>(
    [](const kestrel::Option& o) { return o.pref_key == 0 ? std::nullopt : std::optional<int>(o.pref_key); });
const std::map<int, std::vector<int32_t>> kGroups =
    ByGadget<std::vector<int32_t>>([](const kestrel::Option& o) -> std::optional<std::vector<int32_t>> {
        if (o.group.empty()) return std::nullopt;
        std::vector<int32_t> types;
        for (const kestrel::PostEffectType& t : o.group) types.push_back(t.type);
        return types;
    });
const std::set<int32_t> kRenderKeys = [] {
    std::set<int32_t> keys;
    for (const kestrel::Option& o : Options()) keys.insert(o.render.keys.begin(), o.render.keys.end());
    return keys;
}();

bool IsChoice(int gadget) {
    for (int g : kChoiceGadgets)
        if (g == gadget) return true;
    return false;
}

bool ExpectedEnabled(const Settings& s, int gadget) { return EnabledByRules(s, gadget); }

namespace {

// What one option's override writes into the render's copy d, with settings s.
void Override(const kestrel::Option& o, const ContainerData& scene, const Settings& s, ContainerData& d) {
    using kestrel::Override;
    const Override& r = o.render;
    if (r.kind == Override::kNone) return;
    const int value = s.at(o.gadget);
    const bool gate_on = r.gate == 0 || s.at(r.gate) != 0;
    switch (r.kind) {
        case Override::kNone: break;  // above
        case Override::kForcesOff:
            if (value == 0)
                for (int32_t k : r.keys) d.Set(k, Value(false));
            break;
        case Override::kForcesOn:
            if (value != 0 && gate_on)
                for (int32_t k : r.keys) d.Set(k, Value(true));
            break;
        case Override::kSetsEntry: {
            std::optional<int32_t> written = r.otherwise;
            for (const auto& [entry, mapped] : r.values)
                if (entry == value) written = mapped;
            if (written) d.Set(r.keys.front(), Value(*written));
            break;
        }
        case Override::kDividesSize:
            if (s.at(r.gate) != r.gate_entry || value <= r.base) break;
            for (int32_t k : r.keys) {
                const Value* v = scene.Find(k);
                const double was = (v && std::holds_alternative<double>(*v)) ? std::get<double>(*v) : 0.0;
                d.Set(k, Value(was / (value - r.base)));
            }
            break;
        case Override::kSaves:
            if (value != 0 && gate_on) {
                d.Set(KH_COMMAND_PARAMETER_LEVEL, Value(int32_t{KH_COMMAND_ELEMENT}));  // what the host's node command does
            } else {
                d.Set(r.keys.front(), Value(value != 0));
            }
            break;
    }
}

}  // namespace

ContainerData ExpectedRender(const ContainerData& scene, const Settings& s) {
    ContainerData d = scene;
    // The save goes first: its node command replaces the whole copy, and the
    // others write different keys.
    for (const kestrel::Option& o : Options())
        if (o.render.kind == kestrel::Override::kSaves) Override(o, scene, s, d);
    for (const kestrel::Option& o : Options())
        if (o.render.kind != kestrel::Override::kSaves) Override(o, scene, s, d);
    return d;
}

std::vector<int32_t> ExpectedBits(const std::vector<SceneNode>& effects, const Settings& s) {
    std::vector<int32_t> bits;
    std::set<int32_t> seen;
    for (const SceneNode& p : effects) {
        int32_t b = p.bits;
        const bool first = seen.insert(p.type).second;
        bool suppressed = false;
        for (const auto& [gadget, types] : kGroups)
            for (int32_t t : types)
                if (t == p.type && s.at(gadget) == 0) suppressed = true;
        if (s.at(kestrel::kPostEffectsSwitch) != 0 && suppressed && first && (b & KH_POST_EFFECT_BIT_OFF) == 0) b |= KH_POST_EFFECT_BIT_OFF;
        bits.push_back(b);
    }
    return bits;
}

std::string Describe(const Settings& s) {
    std::string out;
    for (const auto& [g, v] : s) out += std::to_string(g) + "=" + std::to_string(v) + " ";
    return out;
}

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
