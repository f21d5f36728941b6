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
    for (const kestrel::Option& o : Options()) keys.insert(o.render_keys.begin(), o.render_keys.end());
    return keys;
}();

bool IsChoice(int gadget) {
    for (int g : kChoiceGadgets)
        if (g == gadget) return true;
    return false;
}

bool ExpectedEnabled(const Settings& s, int gadget) { return EnabledByRules(s, gadget); }

ContainerData ExpectedRender(const ContainerData& scene, const Settings& s) {
    ContainerData d = scene;
    auto on = [&](int g) { return s.at(g) != 0; };
    if (on(10012) && on(10013)) {
        d.Set(28501, Value(int32_t{1440}));  // what the host's node command does
    } else {
        d.Set(7004, Value(on(10012)));
    }
    const int aa = s.at(10008);
    d.Set(5002, Value(int32_t{aa == 6000 ? 0 : aa == 6001 ? 1 : 2}));
    d.Set(5070, Value(int32_t{s.at(10009) == 6010 ? 0 : 1}));
    const std::map<int, int32_t> frames = {{6020, 1}, {6021, 3}, {6023, 2}};
    if (frames.count(s.at(10002))) d.Set(5016, Value(frames.at(s.at(10002))));
    if (s.at(10003) == 6031 && s.at(10004) > 6040) {
        const double divisor = s.at(10004) - 6040;
        for (int32_t key : {5008, 5009}) {
            const Value* v = scene.Find(key);
            const double was = (v && std::holds_alternative<double>(*v)) ? std::get<double>(*v) : 0.0;
            d.Set(key, Value(was / divisor));
        }
    }
    // Most switches only force their keys off.
    for (const kestrel::Option& o : Options())
        if (o.forces_off && !on(o.gadget))
            for (int32_t k : o.render_keys) d.Set(k, Value(false));
    // Three force theirs on.
    if (on(10007)) d.Set(5021, Value(true));
    if (on(10015) && on(10017)) d.Set(6021, Value(true));
    if (on(10014) && on(10016)) d.Set(6020, Value(true));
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
