/*
 * Works out from the option table what a correct Kestrel does with given settings, and checks the
 * order of events in a run. The tables below are filled at start-up from the option rows.
 * ExpectedScene joins the predicted render settings and post-effect bits into the scene the render
 * should see, while ExpectedLoaded predicts the settings read from stored preferences. Those
 * predictions look gadgets up with at, so a Settings must hold every option that has an override
 * or a group; kDefaults does. RunMessageFaults stands apart and needs only the recorded events.
 */
#include "kestrel/kestrel_profile.h"

#include "kestrel/kestrel_facts.h"
#include "kh_scene.h"
#include "kestrel/kestrel_enabling.h"
#include "validate/probe.h"

#include <algorithm>
#include <optional>
#include <set>

namespace khost::validate {

namespace {

using kestrel::Kind;
using kestrel::Options;

std::vector<int> Gadgets(Kind kind) {
    std::vector<int> gadgets;
    // Options without a preference key are left out, since they hold no setting.
    for (const kestrel::Option& o : Options())
        if (o.kind == kind && o.pref_key != 0) gadgets.push_back(o.gadget);
    return gadgets;
}

template <class T, class F>
std::map<int, T> ByGadget(F&& take) {
    // The callback returns an optional, and an empty one leaves the gadget out of the map. The
    // test is on the optional and not on the value inside, so a switch whose default is 0 still
    // gets its entry.
    std::map<int, T> by;
    for (const kestrel::Option& o : Options())
        if (auto value = take(o)) by[o.gadget] = *value;
    return by;
}

}  // namespace

// Each of these tables reads the option rows directly and none reads another, so their order here
// does not matter.
const std::vector<int> kChoiceGadgets = Gadgets(Kind::kChoice);
const std::vector<int> kSwitchGadgets = Gadgets(Kind::kSwitch);
// This also takes in 10010, which shows entries but stores nothing and so is missing from
// kChoiceGadgets.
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
// A set, because 10014 and 10016 both list key 6020.
const std::set<int32_t> kRenderKeys = [] {
    std::set<int32_t> keys;
    for (const kestrel::Option& o : Options()) keys.insert(o.render.keys.begin(), o.render.keys.end());
    return keys;
}();

const Settings kDefaults = ByGadget<int>(
    [](const kestrel::Option& o) { return o.pref_key == 0 ? std::nullopt : std::optional<int>(o.default_value); });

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
    // No gate counts as a gate that is on. The size division does not use this: its gate is a
    // drop-down that must hold one particular entry.
    const bool gate_on = r.gate == 0 || s.at(r.gate) != 0;
    switch (r.kind) {
        case Override::kNone: break;  // above
        case Override::kForcesOff:
            // Switched on, it writes nothing, so the scene's own value stays, be it true or false.
            if (value == 0)
                for (int32_t k : r.keys) d.Set(k, Value(false));
            break;
        case Override::kForcesOn:
            if (value != 0 && gate_on)
                for (int32_t k : r.keys) d.Set(k, Value(true));
            break;
        case Override::kSetsEntry: {
            // The fallback is in place before the search, so a paired entry replaces it. For
            // 10008, 6001 gives 1 and 6002 keeps the fallback 2; 10002 has no fallback, so an
            // unknown entry leaves the key alone.
            std::optional<int32_t> written = r.otherwise;
            for (const auto& [entry, mapped] : r.values)
                if (entry == value) written = mapped;
            if (written) d.Set(r.keys.front(), Value(*written));
            break;
        }
        case Override::kDividesSize:
            // The second test keeps the divisor at 1 or more, so there is no division by zero.
            if (s.at(r.gate) != r.gate_entry || value <= r.base) break;
            for (int32_t k : r.keys) {
                const Value* v = scene.Find(k);
                // The size is read from the untouched scene and not from the copy. With 10003 at
                // 6031 and 10004 at 6044, a width of 1920.0 becomes 480.0; a key that is missing
                // or not a double counts as 0.0 and is written as 0.0.
                const double was = (v && std::holds_alternative<double>(*v)) ? std::get<double>(*v) : 0.0;
                d.Set(k, Value(was / (value - r.base)));
            }
            break;
        case Override::kSaves:
            if (value != 0 && gate_on) {
                d.Set(KH_COMMAND_PARAMETER_LEVEL, Value(int32_t{KH_COMMAND_ELEMENT}));  // what the host's node command does
            } else {
                // Reached with the switch off, which writes false, or with it on and the gate off,
                // which writes true.
                d.Set(r.keys.front(), Value(value != 0));
            }
            break;
    }
}

}  // namespace

ContainerData ExpectedRender(const ContainerData& scene, const Settings& s) {
    // Starting from a full copy carries over the keys no option writes. Enabling plays no part:
    // the value of a disabled gadget still counts, so 10009 writes its key even while 10008 is at
    // 6000.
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
        // Each effect has to be entered here, whatever its bits, so that only the first of its
        // type can be switched off. With 10023 on, 10028 off and two effects of type 1001401, the
        // first gains the off bit and the second keeps its bits, even if the first was off
        // already.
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

Scene ExpectedScene(const Scene& before, const Settings& s) {
    Scene expected = before;
    expected.render_settings.data = ExpectedRender(before.render_settings.data, s);
    const std::vector<int32_t> bits = ExpectedBits(before.post_effects, s);
    // The bits come back one per effect in scene order, so an index names the same effect in both
    // lists.
    for (std::size_t i = 0; i < bits.size() && i < expected.post_effects.size(); ++i) expected.post_effects[i].bits = bits[i];
    return expected;
}

std::string Describe(const Settings& s) {
    std::string out;
    for (const auto& [g, v] : s) out += std::to_string(g) + "=" + std::to_string(v) + " ";
    return out;
}

// Each setting falls back to its default on its own: when there is no container, when its key is
// missing, or when the stored value has the wrong type. An integer 1 under a switch's key is
// ignored. A choice's integer is taken as it is, without a check against its entries.
Settings ExpectedLoaded(const ContainerData* stored) {
    Settings s = kDefaults;
    if (stored == nullptr) return s;
    for (const auto& [gadget, key] : kPrefKey) {
        const Value* v = stored->Find(key);
        if (v == nullptr) continue;
        // Stored as Save Settings stores them: a choice as an integer, a
        // switch as a boolean.
        if (const int32_t* entry = std::get_if<int32_t>(v); entry && IsChoice(gadget)) s[gadget] = *entry;
        if (const bool* on = std::get_if<bool>(v); on && !IsChoice(gadget)) s[gadget] = *on ? 1 : 0;
    }
    return s;
}

bool RerunsRules(int id) {
    if (id == kResetSettingsMenu) return true;
    // Asks whether a rule reads the gadget, not whether one governs it: 10014 counts because 10016
    // depends on it, 10016 does not, and 10012 is both governed and read.
    for (const EnablingRule& rule : KestrelEnablingRules())
        for (const EnablingCondition& c : rule.when)
            if (c.gadget == id) return true;
    return false;
}

namespace {

// Where each event a run's messages are judged by lies in its events.
struct RunMarks {
    std::vector<std::size_t> pushes;    // the render settings' container set
    std::vector<std::size_t> changed;   // message 5 to the render settings
    std::vector<std::size_t> requests;  // event requests
    std::vector<int32_t> request_flags;
    std::vector<std::size_t> renders;   // host commands that render
};

RunMarks MarksOf(const std::vector<Event>& events) {
    RunMarks m;
    // Going front to back leaves every list in ascending order, which the searches from the end in
    // RunMessageFaults rely on.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (std::holds_alternative<event::SetData>(e)) m.pushes.push_back(i);
        if (const auto* message = std::get_if<event::NodeMessage>(&e);
            message && message->id == 5 && message->type == KH_RENDER_SETTINGS_TYPE)
            m.changed.push_back(i);
        if (const auto* request = std::get_if<event::EventRequest>(&e)) {
            m.requests.push_back(i);
            // Kept in step with requests, so the same index gives a request's place and its flags.
            m.request_flags.push_back(request->flags);
        }
        if (const auto* command = std::get_if<event::HostCommand>(&e); command && command->render)
            m.renders.push_back(i);
    }
    return m;
}

bool AnyBetween(const std::vector<std::size_t>& at, std::size_t from, std::size_t to) {
    // Both ends are excluded, so passing the number of events as the upper end means up to the
    // last event.
    return std::any_of(at.begin(), at.end(), [&](std::size_t i) { return i > from && i < to; });
}

}  // namespace

std::vector<std::string> RunMessageFaults(const std::vector<Event>& events) {
    const RunMarks m = MarksOf(events);
    // The checks below are all placed relative to a single render command, so any other count is
    // reported alone.
    if (m.renders.size() != 1)
        return {std::to_string(m.renders.size()) + " render commands in one run; a completed run starts one"};
    const std::size_t render = m.renders[0];
    std::vector<std::string> faults;
    // Searching from the end finds the last container set before the render, the one in force when
    // it starts. A run with sets at 3 and 40, changed messages at 4 and 41, a request with flags 0
    // at 10 and the render at 20 has no faults.
    const auto pushed = std::find_if(m.pushes.rbegin(), m.pushes.rend(), [&](std::size_t i) { return i < render; });
    if (pushed == m.pushes.rend())
        faults.push_back("the overrides did not go into the render settings before the render command");
    else if (!AnyBetween(m.changed, *pushed, render))
        faults.push_back("no \"changed\" message (5) reached the render settings after the overrides went in, before "
                         "the render command; it is owed after the overrides go in");
    // The last set of all counts as the restore, so if there are several after the render, the
    // changed message must follow the final one.
    const auto restored = std::find_if(m.pushes.rbegin(), m.pushes.rend(), [&](std::size_t i) { return i > render; });
    if (restored == m.pushes.rend())
        faults.push_back("the render settings were not set back after the render command");
    else if (!AnyBetween(m.changed, *restored, events.size()))
        faults.push_back("no \"changed\" message (5) reached the render settings after the restore; it is owed "
                         "after the restore");
    const std::string owed = "; one event request (flags 0) is owed before the render command, exactly once per "
                             "completed run";
    // At most one fault is given for the requests; the place and flags are looked at only when
    // there is exactly one.
    if (m.requests.empty())
        faults.push_back("no event request before the render command" + owed);
    else if (m.requests.size() > 1)
        faults.push_back(std::to_string(m.requests.size()) + " event requests in one completed run" + owed);
    else if (m.requests[0] > render)
        faults.push_back("the event request came after the render command" + owed);
    else if (m.request_flags[0] != 0)
        faults.push_back("the event request had flags " + std::to_string(m.request_flags[0]) + owed);
    return faults;
}

bool KestrelProfileApplies(const Context& c, std::string& why) {
    Probe p(c, c.plugin);
    std::string error;
    // The command can be looked up only once the module has started. The reason is filled in only
    // when the answer is no, and it tells a failed start from a module that is not Kestrel.
    if (!p.session->RunLine("start", error)) {
        why = "the module does not start: " + error;
        return false;
    }
    if (p.host->commands().Find(kKestrel) != nullptr) return true;
    why = "not Kestrel: the module registers no command " + std::to_string(kKestrel);
    return false;
}

}  // namespace khost::validate
