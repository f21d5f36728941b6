// The Kestrel profile's checks of the rules a user meets before any render:
// each option's default, what a load makes of each stored value and of a
// missing key, what Reset gives, and the enabling rules in every case they
// decide, after each command that runs them again and after commands made
// with no document.
#include "kestrel/kestrel_enabling.h"
#include "kestrel/kestrel_facts.h"
#include "model/events.h"
#include "validate/differences.h"
#include "kestrel/kestrel_checks.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

namespace khost::validate {

namespace {

// The container Save Settings stores for s.
ContainerData StoredAs(const Settings& s) {
    ContainerData stored;
    for (const auto& [g, key] : kPrefKey) stored.Set(key, IsChoice(g) ? Value(int32_t{s.at(g)}) : Value(s.at(g) != 0));
    return stored;
}

// Stores the container (or none) and chooses Reset settings.
void StoreAndReset(Probe& p, const std::optional<ContainerData>& stored) {
    p.host->prefs().Set(kKestrel, stored);
    p.Press(kKestrel, kResetSettingsMenu);
}

// Every option away from its default: a choice at another of its entries,
// a switch the other way.
Settings AwayFromDefaults() {
    Settings s = kDefaults;
    for (auto& [g, v] : s) {
        if (IsChoice(g)) {
            const std::vector<int>& entries = kEntries.at(g);
            v = entries[0] == v ? entries[1] : entries[0];
        } else {
            v = 1 - v;
        }
    }
    return s;
}

// The gadgets the rules read, in the rules' order.
std::vector<int> RuleGadgets() {
    std::vector<int> gadgets;
    for (const EnablingRule& rule : KestrelEnablingRules())
        for (const EnablingCondition& c : rule.when)
            if (std::find(gadgets.begin(), gadgets.end(), c.gadget) == gadgets.end()) gadgets.push_back(c.gadget);
    return gadgets;
}

bool TakesInput(GadgetKind kind) {
    return kind == GadgetKind::kChoice || kind == GadgetKind::kSwitch || kind == GadgetKind::kButton;
}

// Each gadget that takes input against the rules on s, a line each: its
// label, the state seen and the one expected, the rule and the states of
// the gadgets it reads.
std::vector<std::string> AgainstRules(const DialogObj& d, const Settings& s) {
    std::vector<std::string> lines;
    for (const Gadget& g : d.gadgets) {
        if (!TakesInput(g.kind) || g.enabled == ExpectedEnabled(s, g.id)) continue;
        std::string line = GadgetName(d, g.id) + ": " + (g.enabled ? "enabled, disabled" : "disabled, enabled") +
                           " expected";
        const EnablingRule* rule = KestrelEnablingRuleOf(g.id);
        line += rule ? "; " + RuleText(d, *rule) + ", and " + RuleStateText(d, *rule, s) : "; no rule disables it";
        lines.push_back(line);
    }
    return lines;
}

// The first line, and how many more there are.
std::string FirstOf(const std::vector<std::string>& lines) {
    if (lines.empty()) return {};
    return lines[0] + (lines.size() > 1 ? " (and " + std::to_string(lines.size() - 1) + " more)" : "");
}

std::string KeyText(int key) {
    const char* name = kestrel::PreferenceKeyName(key);
    return "preference key " + std::to_string(key) + (name ? std::string(" (") + name + ")" : "");
}

// The gadgets after a load of stored against what the load must give, a
// line each naming the rule: a stored value loads as it is, a missing key
// gives its option's default.
std::vector<std::string> LoadDifferences(const DialogObj& d, const ContainerData& stored, const Settings& shown) {
    std::vector<std::string> lines;
    for (const auto& [g, v] : ExpectedLoaded(&stored)) {
        if (shown.at(g) == v) continue;
        const std::string key = "its key " + std::to_string(kPrefKey.at(g));
        const std::string rule = stored.Find(kPrefKey.at(g)) == nullptr
                                     ? key + " is missing, and a missing key gives the option's default, "
                                     : key + " holds it, and a stored value loads as it is, ";
        lines.push_back(GadgetName(d, g) + " is " + GadgetValueText(d, g, shown.at(g)) + "; " + rule +
                        GadgetValueText(d, g, v));
    }
    return lines;
}

// What the gadgets show after a load of stored, and their enabling.
void ExpectLoaded(Probe& p, const ContainerData& stored, const std::string& where) {
    const DialogObj& d = *p.Dialog(kKestrel);
    const Settings shown = Shown(p);
    const auto wrong = LoadDifferences(d, stored, shown);
    Expect(wrong.empty(), Differences(where + ", the record against what was stored", wrong));
    const auto rules = AgainstRules(d, shown);
    Expect(rules.empty(), Differences(where + ", gadgets against their enabling rules", rules));
}

// Nothing stored: the console line, each option's default, and the rules
// on them.
void ExpectFreshStart(Probe& p) {
    Expect(p.Said(kFailedToLoad), std::string("a fresh start, with nothing stored, wrote no \"") + kFailedToLoad +
                                      "\" line; it is owed while nothing is stored");
    const DialogObj& d = *p.Dialog(kKestrel);
    const Settings shown = Shown(p);
    std::vector<std::string> lines;
    for (const auto& [g, v] : kDefaults)
        if (shown.at(g) != v)
            lines.push_back(GadgetName(d, g) + " is " + GadgetValueText(d, g, shown.at(g)) +
                            " on a fresh start; its default is " + GadgetValueText(d, g, v));
    Expect(lines.empty(), Differences("with nothing stored, the options against their defaults", lines));
    const auto rules = AgainstRules(d, shown);
    Expect(rules.empty(), Differences("on a fresh start, gadgets against their enabling rules", rules));
}

// Each stored key missing alone from a container that holds every other
// option away from its default, through Reset; then every key missing,
// through a start.
int ExpectMissingKeys(Probe& p) {
    const ContainerData away = StoredAs(AwayFromDefaults());
    int cases = 0;
    for (const auto& [g, key] : kPrefKey) {
        ContainerData stored = away;
        stored.Erase(key);
        StoreAndReset(p, stored);
        ExpectLoaded(p, stored, "with " + KeyText(key) + " missing, after Reset settings (" +
                                    std::to_string(kResetSettingsMenu) + ")");
        ++cases;
    }
    p.host->prefs().Set(kKestrel, ContainerData{});
    p.Lines("restart\ninvoke");
    ExpectLoaded(p, ContainerData{}, "with a stored container that holds no key, after a start");
    return cases + 1;
}

// The values a stored choice key can hold: each entry, a value below and
// one above them, 0, negative ones, and none.
std::vector<std::optional<int>> StoredChoiceValues(int gadget) {
    const std::vector<int>& entries = kEntries.at(gadget);
    std::vector<std::optional<int>> values(entries.begin(), entries.end());
    for (int v : {entries.front() - 1, entries.back() + 1, 0, -1, std::numeric_limits<int32_t>::min()})
        values.push_back(v);
    values.push_back(std::nullopt);
    return values;
}

// One stored choice value: it loads as the rules say, the enabling rules
// hold on it, and the render sees what the profile calls for.
void ExpectStoredChoice(Probe& p, const Scene& scene, const ContainerData& stored, const std::string& where) {
    StoreAndReset(p, stored);
    ExpectLoaded(p, stored, where + ", after Reset settings (" + std::to_string(kResetSettingsMenu) + ")");
    p.host->scene().SetDocument(scene);
    p.Press(kKestrel, kRenderButton);
    const auto& seen = p.host->scene().LastRender();
    Expect(seen.has_value(), where + ": the render saw no scene");
    const Settings s = ExpectedLoaded(&stored);
    const auto wrong = SceneDifferences(ExpectedScene(scene, s), *seen, "called for", "seen by the render");
    Expect(wrong.empty(), Differences(where + ": the render saw other settings than the settings call for", wrong));
}

int ExpectStoredChoices(Probe& p) {
    const Scene scene = *p.host->scene().Document();
    const ContainerData away = StoredAs(AwayFromDefaults());
    int cases = 0;
    for (int g : kChoiceGadgets) {
        const int key = kPrefKey.at(g);
        for (const std::optional<int>& v : StoredChoiceValues(g)) {
            ContainerData stored = away;
            if (v) stored.Set(key, Value(int32_t{*v}));
            else stored.Erase(key);
            ExpectStoredChoice(p, scene, stored,
                               "with " + KeyText(key) + (v ? " holding " + std::to_string(*v) : " missing"));
            ++cases;
        }
    }
    return cases;
}

}  // namespace

Outcome SettingsDefaults(const Context& c) {
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    ExpectFreshStart(p);
    const int missing = ExpectMissingKeys(p);
    const int choices = ExpectStoredChoices(p);
    p.FinishClean("settings.defaults");
    return {Status::kPassed, "a fresh start, " + std::to_string(missing) + " containers with keys missing and " +
                                 std::to_string(choices) + " stored choice values, each loaded and rendered"};
}

namespace {

// Nothing stored: after one gadget a rule reads is changed, Reset gives the
// defaults, writes its console line again, and the rules hold on the
// defaults. A line for each change after which it did not.
std::vector<std::string> ResetToDefaults(Probe& p) {
    const Settings away = AwayFromDefaults();
    const std::string reset = "Reset settings (" + std::to_string(kResetSettingsMenu) + ")";
    std::vector<std::string> wrong;
    for (int g : RuleGadgets()) {
        p.Set(kKestrel, g, away.at(g));
        p.log.Clear();
        StoreAndReset(p, std::nullopt);
        const DialogObj& d = *p.Dialog(kKestrel);
        const std::string where =
            "after " + GadgetName(d, g) + " was set to " + GadgetValueText(d, g, away.at(g)) + " and " + reset;
        Expect(p.Said(kFailedToLoad), where + " with nothing stored, no \"" + std::string(kFailedToLoad) +
                                          "\" line; Reset with nothing stored writes it again");
        const auto values = GadgetDifferences(d, kDefaults, Shown(p));
        const auto rules = AgainstRules(d, kDefaults);
        if (!values.empty()) wrong.push_back(where + ", the gadgets do not show the defaults: " + FirstOf(values));
        else if (!rules.empty()) wrong.push_back(where + ": " + FirstOf(rules));
    }
    return wrong;
}

// A stored container (random values, unlisted ones included, some keys
// missing) or none, after random changes: Reset shows the stored record or
// the defaults, and the rules hold on it.
void ResetToStored(Probe& p, std::mt19937_64& rng, int round) {
    std::optional<ContainerData> stored;
    if (Pick(rng, 0, 4) != 0) {
        stored = StoredAs(RandomSettings(rng));
        for (const auto& [g, key] : kPrefKey)
            if (Pick(rng, 0, 5) == 0) stored->Erase(key);
    }
    for (int i = Pick(rng, 1, 8); i > 0; --i) {
        const auto it = std::next(kPrefKey.begin(), Pick(rng, 0, static_cast<int>(kPrefKey.size()) - 1));
        const int g = it->first;
        const std::vector<int> entries = IsChoice(g) ? kEntries.at(g) : std::vector<int>{0, 1};
        p.Set(kKestrel, g, entries[Pick(rng, 0, static_cast<int>(entries.size()) - 1)]);
    }
    p.log.Clear();
    StoreAndReset(p, stored);
    const std::string where = "round " + std::to_string(round) + ": after Reset settings (" +
                              std::to_string(kResetSettingsMenu) + ") with " +
                              (stored ? "a stored container" : "nothing stored");
    Expect(p.Said(kFailedToLoad) == !stored, where + (stored ? ", the line \"" : ", no line \"") + kFailedToLoad +
                                                 "\"; it is written exactly while nothing is stored");
    const DialogObj& d = *p.Dialog(kKestrel);
    const Settings expected = ExpectedLoaded(stored ? &*stored : nullptr);
    const auto values = GadgetDifferences(d, expected, Shown(p));
    Expect(values.empty(), Differences(where + ", the gadgets against the record it loads", values));
    const auto rules = AgainstRules(d, expected);
    Expect(rules.empty(), Differences(where + ", gadgets against their enabling rules", rules));
}

}  // namespace

Outcome SettingsReset(const Context& c) {
    auto rng = Stream(c, "settings.reset");
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    const auto wrong = ResetToDefaults(p);
    Expect(wrong.empty(), Differences("Reset settings (" + std::to_string(kResetSettingsMenu) +
                                          ") with nothing stored gives the defaults, then applies the enabling rules",
                                      wrong));
    for (int round = 1; round <= c.rounds; ++round) {
        c.Progress(round, c.rounds);
        ResetToStored(p, rng, round);
    }
    p.FinishClean("settings.reset");
    return {Status::kPassed, std::to_string(RuleGadgets().size()) + " Resets to the defaults and " +
                                 std::to_string(c.rounds) + " to stored containers or none, after random changes"};
}

namespace {

// The values a gadget a rule reads can hold: a choice's entries (and, where
// a stored container gives it, a value no entry has), a switch off and on.
std::vector<int> RuleValues(int gadget, bool unlisted) {
    if (!IsChoice(gadget)) return {0, 1};
    std::vector<int> values = kEntries.at(gadget);
    if (unlisted) values.push_back(values.back() + 1);
    return values;
}

// Every combination of the values of the gadgets a rule reads, the other
// options at their defaults.
std::vector<Settings> Combinations(const EnablingRule& rule, bool unlisted) {
    std::vector<Settings> all = {kDefaults};
    for (const EnablingCondition& c : rule.when) {
        std::vector<Settings> next;
        for (const Settings& s : all)
            for (int v : RuleValues(c.gadget, unlisted)) {
                Settings t = s;
                t[c.gadget] = v;
                next.push_back(t);
            }
        all = std::move(next);
    }
    return all;
}

// Each rule over every combination of the gadgets it reads: reached through
// Reset to a stored record (values no entry has included), in a window
// opened on it, and through the user setting the gadgets one by one.
int EveryCombination(Probe& p) {
    int cases = 0;
    for (const EnablingRule& rule : KestrelEnablingRules()) {
        for (const Settings& s : Combinations(rule, true)) {
            UseSettings(p, s);
            const DialogObj& d = *p.Dialog(kKestrel);
            const std::string states = RuleStateText(d, rule, s);
            const auto reset = AgainstRules(d, s);
            Expect(reset.empty(), Differences("with " + states + " stored, after Reset settings (" +
                                                  std::to_string(kResetSettingsMenu) +
                                                  "), gadgets against their enabling rules",
                                              reset));
            p.Lines("close\ninvoke");
            const auto opened = AgainstRules(*p.Dialog(kKestrel), s);
            Expect(opened.empty(), Differences("with " + states + " in the record, in a window opened on it, gadgets "
                                                                  "against their enabling rules",
                                               opened));
            ++cases;
        }
        for (const Settings& s : Combinations(rule, false)) {
            Settings now = Shown(p);
            for (const EnablingCondition& c : rule.when) {
                p.Set(kKestrel, c.gadget, s.at(c.gadget));
                now[c.gadget] = s.at(c.gadget);
                const DialogObj& d = *p.Dialog(kKestrel);
                const auto set = AgainstRules(d, now);
                Expect(set.empty(), Differences("after the user set " + GadgetName(d, c.gadget) + " to " +
                                                    GadgetValueText(d, c.gadget, s.at(c.gadget)) + ", with " +
                                                    RuleStateText(d, rule, now) + ", gadgets against their enabling rules",
                                                set));
            }
            ++cases;
        }
    }
    return cases;
}

// The dialog's commands other than Close, each as the user gives it: every
// gadget that takes input (set to an entry or state it shows, which changes
// no record) and every menu item. Close ends the window, which leaves no
// enabling to see.
struct Worked {
    int id;
    bool set;  // a gadget set, not pressed
    std::string name;
};
std::vector<Worked> CommandsToWork(const DialogObj& d) {
    std::vector<Worked> worked;
    for (const Gadget& g : d.gadgets) {
        if (g.kind == GadgetKind::kChoice || g.kind == GadgetKind::kSwitch) worked.push_back({g.id, true, GadgetName(d, g.id)});
        if (g.kind == GadgetKind::kButton && g.id != kCloseButton) worked.push_back({g.id, false, GadgetName(d, g.id)});
    }
    for (const Menu& m : d.menus)
        for (const MenuItem& item : m.items)
            if (item.kind != MenuItem::kSeparator)
                worked.push_back({item.id, false, "\"" + item.label + "\" (" + std::to_string(item.id) + ")"});
    return worked;
}

// What setting a gadget to what it shows sets: its value, or a choice's
// first entry while it shows none of them.
int ShownValue(const Gadget& g) {
    if (g.kind != GadgetKind::kChoice || g.entries.empty()) return g.value;
    for (const auto& [id, label] : g.entries)
        if (id == g.value) return g.value;
    return g.entries[0].first;
}

// Which commands run the rules again: with every gadget a rule governs
// turned against its rule by the host, the rules put them back after
// exactly Reset settings and the gadgets the rules read; after any other
// command they stay as they were.
int RerunningCommands(Probe& p) {
    const Settings s = kDefaults;
    UseSettings(p, s);
    int cases = 0;
    for (const Worked& w : CommandsToWork(*p.Dialog(kKestrel))) {
        UseSettings(p, s);
        DialogObj& d = *p.Dialog(kKestrel);
        for (Gadget& g : d.gadgets)
            if (KestrelEnablingRuleOf(g.id) != nullptr) g.enabled = !ExpectedEnabled(s, g.id);
        if (w.set) p.Set(kKestrel, w.id, ShownValue(*d.FindGadget(w.id)));
        else p.Press(kKestrel, w.id);
        const DialogObj& after = *p.Dialog(kKestrel);
        std::vector<std::string> wrong;
        for (const Gadget& g : after.gadgets) {
            if (KestrelEnablingRuleOf(g.id) == nullptr) continue;
            const bool ran = g.enabled == ExpectedEnabled(s, g.id);
            if (ran != RerunsRules(w.id)) wrong.push_back(GadgetName(after, g.id) + " " + (ran ? "put back" : "left"));
        }
        const std::string what = (w.set ? "setting " : "pressing ") + w.name;
        Expect(wrong.empty(),
               Differences(what + (RerunsRules(w.id) ? " did not run the enabling rules again, which it must"
                                                     : " ran the enabling rules again; only Reset settings and the "
                                                       "gadgets the rules read run them"),
                           wrong));
        ++cases;
    }
    return cases;
}

}  // namespace

Outcome EnablingEveryCase(const Context& c) {
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    const int combinations = EveryCombination(p);
    const int commands = RerunningCommands(p);
    p.FinishClean("enabling.every-case");
    return {Status::kPassed, std::to_string(combinations) + " combinations of the gadgets each rule reads, and " +
                                 std::to_string(commands) + " commands, each running the rules again or not"};
}

namespace {

// The enabled state of every gadget, by id.
std::map<int, bool> EnabledStates(const DialogObj& d) {
    std::map<int, bool> states;
    for (const Gadget& g : d.gadgets) states[g.id] = g.enabled;
    return states;
}

// A switch whose command runs no rule: the command that follows the ones
// made with no document.
int QuietSwitch() {
    for (int g : kSwitchGadgets)
        if (!RerunsRules(g)) return g;
    throw Failure("the profile lists no switch that runs no enabling rule");
}

// Each gadget a rule reads, changed with no document: the command does
// nothing (the rules do not run); the next command with a document, one
// that runs no rule itself, first takes the gadgets into the record and
// applies the rules, so the dialog agrees with its rules, and a new window
// shows the change.
void CommandsAfterNoDocument(Probe& p) {
    const Settings away = AwayFromDefaults();
    const int quiet = QuietSwitch();
    for (int g : RuleGadgets()) {
        UseSettings(p, kDefaults);
        const std::map<int, bool> before = EnabledStates(*p.Dialog(kKestrel));
        p.Lines("document none");
        p.Set(kKestrel, g, away.at(g));
        const DialogObj& d = *p.Dialog(kKestrel);
        const std::string dropped = GadgetName(d, g) + " set to " + GadgetValueText(d, g, away.at(g)) + " with no document";
        Expect(EnabledStates(d) == before, dropped + " changed the enabling; without a document a command does nothing");
        p.Lines("document default");
        p.Set(kKestrel, quiet, kDefaults.at(quiet));
        Settings shown = kDefaults;
        shown[g] = away.at(g);
        const std::string where = "after " + dropped + ", then " + GadgetName(d, quiet) + " with one";
        const auto rules = AgainstRules(*p.Dialog(kKestrel), shown);
        Expect(rules.empty(), Differences(where + ", gadgets against their enabling rules (the first command with a "
                                                  "document takes the gadgets in and applies the rules)",
                                          rules));
        p.Lines("close\ninvoke");
        const auto record = GadgetDifferences(*p.Dialog(kKestrel), shown, Shown(p));
        Expect(record.empty(), Differences(where + ", the record did not take the gadgets in; a new window shows",
                                           record));
    }
}

// The dialog as the user sees it and the record behind it, as a random
// session with the document coming and going changes them.
struct Seen {
    Settings gadgets;
    Settings record;
    bool document = true;
    std::map<int, int> changed_at;  // the step that last set each gadget
    std::vector<int> without;       // the steps made with no document since the window opened
};

// One step: the document goes or comes back, a gadget is set, Reset is
// chosen (nothing is stored), or the window is closed and opened again.
struct Step {
    std::string what;
    bool command = false;  // a command of the dialog, not the host's doing
    bool reopened = false;
};
Step RandomStep(Probe& p, std::mt19937_64& rng, Seen& seen, int step) {
    const int kind = Pick(rng, 0, 11);
    if (kind < 2) {
        seen.document = !seen.document;
        p.Lines(seen.document ? "document default" : "document none");
        return {seen.document ? "the document came back" : "the document went"};
    }
    if (kind == 10) {
        p.Lines("close\ninvoke");
        seen.gadgets = seen.record;
        seen.changed_at.clear();
        seen.without.clear();
        return {"the window was opened again", false, true};
    }
    if (!seen.document) seen.without.push_back(step);
    if (kind == 11) {
        p.Press(kKestrel, kResetSettingsMenu);
        if (seen.document) seen.gadgets = seen.record = kDefaults;
        return {"Reset settings was chosen", true};
    }
    const int g = std::next(kPrefKey.begin(), Pick(rng, 0, static_cast<int>(kPrefKey.size()) - 1))->first;
    const std::vector<int> values = IsChoice(g) ? kEntries.at(g) : std::vector<int>{0, 1};
    const int v = values[Pick(rng, 0, static_cast<int>(values.size()) - 1)];
    p.Set(kKestrel, g, v);
    seen.gadgets[g] = v;
    seen.changed_at[g] = step;
    if (seen.document) seen.record = seen.gadgets;
    const DialogObj& d = *p.Dialog(kKestrel);
    return {GadgetName(d, g) + " was set to " + GadgetValueText(d, g, v), true};
}

// After a step: a command with no document changed no enabling; after one
// with a document, or in a window opened again, the dialog agrees with its
// rules; a window opened again shows the record.
void ExpectAfterStep(Probe& p, Seen& seen, const Step& step, const std::map<int, bool>& before,
                     const std::string& where) {
    const DialogObj& d = *p.Dialog(kKestrel);
    if (step.command && !seen.document) {
        Expect(EnabledStates(d) == before,
               where + ", with no document, the enabling changed; without a document a command does nothing");
        return;
    }
    if (!step.command && !step.reopened) return;
    if (step.reopened) {
        const auto record = GadgetDifferences(d, seen.record, Shown(p));
        Expect(record.empty(), Differences(where + ", the record does not hold what the commands took in", record));
    }
    std::vector<std::string> wrong;
    for (const Gadget& g : d.gadgets)
        if (TakesInput(g.kind) && g.enabled != ExpectedEnabled(seen.gadgets, g.id))
            wrong.push_back(EnablingDifference(d, seen.gadgets, g.id, g.enabled, seen.changed_at));
    std::string without;
    if (seen.without.size() > 3)
        without = "; " + std::to_string(seen.without.size()) + " commands from step " +
                  std::to_string(seen.without.front()) + " to step " + std::to_string(seen.without.back()) +
                  " ran with no document";
    for (std::size_t i = 0; i < seen.without.size() && seen.without.size() <= 3; ++i)
        without += (i == 0 ? "; the commands of steps " : ", ") + std::to_string(seen.without[i]);
    if (!seen.without.empty() && seen.without.size() <= 3) without += " ran with no document";
    Expect(wrong.empty(),
           Differences(where + without +
                           ", the dialog against its own enabling rules",
                       wrong));
    seen.without.clear();
}

void RandomSessionWithoutDocuments(Probe& p, std::mt19937_64& rng, int steps) {
    p.host->prefs().Set(kKestrel, std::nullopt);
    p.Press(kKestrel, kResetSettingsMenu);
    Seen seen;
    seen.gadgets = seen.record = kDefaults;
    for (int step = 1; step <= steps; ++step) {
        const std::map<int, bool> before = EnabledStates(*p.Dialog(kKestrel));
        const Step done = RandomStep(p, rng, seen, step);
        ExpectAfterStep(p, seen, done, before,
                        "after step " + std::to_string(step) + " of " + std::to_string(steps) + " (" + done.what + ")");
    }
}

}  // namespace

Outcome EnablingNoDocument(const Context& c) {
    auto rng = Stream(c, "enabling.no-document");
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    CommandsAfterNoDocument(p);
    const int steps = c.rounds * 5;
    RandomSessionWithoutDocuments(p, rng, steps);
    p.FinishClean("enabling.no-document");
    return {Status::kPassed, std::to_string(RuleGadgets().size()) + " gadgets a rule reads changed with no document, "
                                 "and " + std::to_string(steps) + " random steps with the document going and coming"};
}

}  // namespace khost::validate
