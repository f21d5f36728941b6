// The options dialog: layout, gadget values and enabling, menus, and the
// settings' persistence through the host's preference store.
#include "harness.h"

#include "kestrel/kestrel_facts.h"
#include "model/events_dialog.h"
#include "model/events_module.h"
#include "model/events_scene.h"
#include "kestrel/kestrel_enabling.h"

#include <fstream>
#include <limits>
#include <map>
#include <set>

namespace ktest {
namespace {

namespace fs = std::filesystem;
using khost::GadgetKind;
using khost::MenuItem;
using Entries = std::vector<std::pair<int32_t, std::string>>;

// Field defaults by gadget, as the dialog must show them on a first run.
const std::map<int, int> kDefaults = {
    {10002, 6020}, {10003, 6030}, {10004, 6041}, {10008, 6000}, {10009, 6010}, {10005, 0}, {10006, 0},
    {10007, 0},    {10012, 1},    {10013, 0},    {10014, 0},    {10015, 1},    {10016, 0}, {10017, 0},
    {10018, 0},    {10019, 0},    {10020, 1},    {10021, 0},    {10022, 0},    {10023, 1}, {10024, 0},
    {10025, 0},    {10026, 0},    {10027, 1},    {10028, 0},    {10029, 0},    {10030, 0}, {10031, 0},
};

// A value away from the default for every field.
const std::map<int, int> kChanged = {
    {10002, 6023}, {10003, 6031}, {10004, 6056}, {10008, 6002}, {10009, 6011}, {10005, 1}, {10006, 1},
    {10007, 1},    {10012, 0},    {10013, 1},    {10014, 1},    {10015, 0},    {10016, 1}, {10017, 1},
    {10018, 1},    {10019, 1},    {10020, 0},    {10021, 1},    {10022, 1},    {10023, 0}, {10024, 1},
    {10025, 1},    {10026, 1},    {10027, 0},    {10028, 1},    {10029, 1},    {10030, 1}, {10031, 1},
};

// One shown state of the dialog, with the gadgets indexed by id so that the tests can ask for them
// in any order. It is a snapshot: later commands do not reach it, so a test calls Show again after
// each change it wants to see.
struct DialogView {
    event::DialogShown raw;
    std::map<int, event::ShownGadget> gadgets;

    // The list becomes a map, so two gadgets with the same id would leave just the later one here.
    // An event without a gadget list throws at value() instead of giving an empty view.
    explicit DialogView(event::DialogShown shown) : raw(std::move(shown)) {
        for (const auto& g : raw.gadgets.value()) gadgets[g.id] = g;
    }
    // Folds a switch to 0 or 1 and passes a choice through as its entry id, which lets kDefaults
    // and kChanged hold both kinds in one int table. An unknown id, a gadget without a value, or a
    // value neither bool nor int32_t throws and fails the test.
    int Value(int id) const {
        const khost::Value v = gadgets.at(id).value.value();
        return std::holds_alternative<bool>(v) ? (std::get<bool>(v) ? 1 : 0) : std::get<int32_t>(v);
    }
    bool Enabled(int id) const { return gadgets.at(id).enabled; }
    // The reference points into this view, so it must not outlive it; the same goes for Menus.
    const Entries& EntriesOf(int id) const { return gadgets.at(id).entries.value(); }
    const std::vector<khost::Menu>& Menus() const { return raw.menus.value(); }
};

// The log keeps the events of earlier shows too, so the last one is taken: it belongs to the
// command just run.
DialogView Show(HostRun& run) {
    run.Lines("show dialog");
    return DialogView(run.Events<event::DialogShown>().back());
}

// Sets every field to kChanged, enabling what each gadget needs first.
void ChangeEverything(HostRun& run) {
    // Order matters only for enabling: Picture Viewer and the masters first.
    run.Lines("set 10003 6031\nset 10008 6002\nset 10014 on\nset 10015 on");
    // Skips the gadgets already put in place above and the three masters still to be switched off.
    // The rest can come in id order because what they depend on is set: 10004 follows target 6031,
    // 10009 follows 6002, and 10016 follows 10014.
    for (const auto& [id, value] : kChanged) {
        if (id == 10003 || id == 10008 || id == 10014 || id == 10023 || id == 10015 || id == 10012) continue;
        run.Lines("set " + std::to_string(id) + " " + std::to_string(value));
    }
    // These three go last because their changed value is off, and off disables others: 10015
    // governs 10017, 10023 governs 10024 to 10031, and 10012 governs 10013. Switched off earlier,
    // they would disable gadgets the loop still has to set.
    run.Lines("set 10015 off\nset 10023 off\nset 10012 off");
}

// A gadget enabled against a case, in the dialog's words: its label, the
// state seen and the one expected, and the rule with the states of the
// gadgets it reads.
std::string EnablingMessage(const khost::DialogObj& d, int id, bool expected) {
    // A gadget the dialog does not have counts as disabled, so the message can still be built when
    // the lookup finds nothing.
    const khost::Gadget* g = d.FindGadget(id);
    const bool seen = g != nullptr && g->enabled;
    std::string text = khost::GadgetName(d, id) + ": " + (seen ? "enabled" : "disabled") + ", " +
                       (expected ? "enabled" : "disabled") + " expected";
    // Takes the values of all gadgets, not just the governed one, because a rule reads other
    // gadgets: 10013 depends on 10003 and 10012.
    const khost::GadgetValues values = [&] {
        khost::GadgetValues v;
        for (const auto& each : d.gadgets) v[each.id] = each.value;
        return v;
    }();
    // A gadget without a rule gets just the label and the two states, since there is nothing to
    // explain.
    if (const khost::EnablingRule* rule = khost::KestrelEnablingRuleOf(id))
        text += "; " + khost::RuleText(d, *rule) + ", and " + khost::RuleStateText(d, *rule, values);
    return text;
}

// Adds nothing to EachVariant; it gives the tests below their suite name and, through GetParam,
// the plugin variant to load.
class Dialog : public EachVariant {};

TEST_P(Dialog, FirstRunShowsTheDefaultsEntriesEnablingAndMenus) {
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    const auto console = run.Events<event::Console>();
    // An ASSERT, since the lines below index up to console[3] and must not run on a shorter log.
    ASSERT_GE(console.size(), 4u);
    EXPECT_EQ(console[0].text, "Failed to load the Kestrel settings.");
    EXPECT_EQ(console[0].file, "kview.cpp");
    EXPECT_EQ(console[1].text, "Corvane Software: Kestrel successfully loaded.");
    EXPECT_EQ(console[3].text, FolderText(GetParam().library)) << "the layout writes the folder line";
    EXPECT_EQ(console[3].file, "kview.cpp");

    const DialogView d = Show(run);
    EXPECT_EQ(d.raw.title, "Kestrel Override Render");
    std::set<int> ids;
    for (const auto& [id, g] : d.gadgets) ids.insert(id);
    std::set<int> expected;
    for (const khost::kestrel::Option& o : khost::kestrel::Options()) expected.insert(o.gadget);
    // Comparing whole sets catches both a gadget missing from the dialog and one the facts do not
    // list. The values are checked separately, for the 28 gadgets of kDefaults.
    EXPECT_EQ(ids, expected) << "the gadgets of the host's facts (host/src/kestrel/kestrel_facts.cpp)";
    for (const auto& [id, value] : kDefaults) EXPECT_EQ(d.Value(id), value) << "gadget " << id;
    for (const auto& [id, g] : d.gadgets) {
        // A gadget that reports no tristate flag counts as not tristate.
        EXPECT_FALSE(g.tristate.value_or(false)) << id;
        if (g.kind == GadgetKind::kSwitch) {
            EXPECT_FALSE(g.label.empty()) << id;
        }
    }

    // These follow from the defaults: 10008 at 6000 disables 10009, 10003 at 6030 disables 10004,
    // 10012 and 10013, and 10014 off disables 10016. 10015 and 10023 start on, so the gadgets
    // under them are enabled. 10012 is disabled while its value is 1: enabling and value are
    // independent.
    const std::set<int> disabled = {10009, 10004, 10012, 10013, 10016};
    for (const auto& [id, g] : d.gadgets) EXPECT_EQ(d.Enabled(id), !disabled.count(id)) << "gadget " << id;

    // Ids, labels and order must all match. The ids have gaps, so they cannot be counted up from
    // the first: 6022 is absent, and for gadget 10004 the id less 6040 is the divisor, 6048 giving
    // 1:8 and 6056 giving 1:16.
    const std::map<int, Entries> entries = {
        {10008, {{6000, "None"}, {6001, "Geometry"}, {6002, "Best"}}},
        {10009, {{6010, "Still"}, {6011, "Animation"}}},
        {10002, {{6020, "Current frame"}, {6021, "Preview range"}, {6023, "All"}}},
        {10003, {{6030, "Editor"}, {6031, "Picture Viewer"}}},
        {10004, {{6041, "1:1"}, {6042, "1:2"}, {6043, "1:3"}, {6044, "1:4"}, {6048, "1:8"}, {6056, "1:16"}}},
        {10010, {{6070, "Low - no filter"}, {6073, "Low"}, {6075, "No change"}}},
    };
    for (const auto& [id, e] : entries) EXPECT_EQ(d.EntriesOf(id), e) << "gadget " << id;

    // Compared as a whole, so order, kinds and ids count as well as the texts. Close Window is a
    // kCommand entry where its neighbours are kItem, and the separator carries id 0 and no text.
    const std::vector<khost::Menu> menus = {
        {"File",
         {{MenuItem::kItem, 5055, "Save Settings"},
          {MenuItem::kItem, 5050, "Reset settings"},
          {MenuItem::kSeparator, 0, ""},
          {MenuItem::kCommand, 12097, "Close Window"}}},
        {"Help", {{MenuItem::kItem, 5100, "About Kestrel..."}, {MenuItem::kItem, 5110, "Show Help File (.PDF)..."}}},
    };
    EXPECT_EQ(d.Menus(), menus);
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Dialog, EnablingRulesFollowTheirGadgets) {
    // The steps are script lines run in order; the map names just the gadgets the case is about,
    // and the others go unchecked.
    struct Case {
        const char* steps;
        std::map<int, bool> enabled;
    };
    // Most cases turn one rule; the third turns two. There 10012 is switched off, the target goes
    // to 6030 and back to 6031, and 10013 must stay disabled, because the trip disables 10012
    // without switching it on again. The last case sets several gadgets in a row to show that one
    // change does not undo the enabling made by another.
    const Case cases[] = {
        {"set 10003 6031", {{10004, true}, {10012, true}, {10013, true}}},
        {"set 10003 6031\nset 10012 off", {{10004, true}, {10012, true}, {10013, false}}},
        {"set 10003 6031\nset 10012 off\nset 10003 6030\nset 10003 6031", {{10013, false}}},
        {"set 10003 6031\nset 10003 6030", {{10004, false}, {10012, false}, {10013, false}}},
        {"set 10008 6001", {{10009, true}}},
        {"set 10008 6002\nset 10008 6000", {{10009, false}}},
        {"set 10014 on", {{10016, true}}},
        {"set 10015 off", {{10017, false}}},
        {"set 10023 off",
         {{10024, false}, {10025, false}, {10026, false}, {10027, false}, {10028, false}, {10029, false},
          {10030, false}, {10031, false}}},
        {"set 10023 off\nset 10023 on", {{10024, true}, {10031, true}}},
        {"set 10008 6001\nset 10003 6031\nset 10009 6011\nset 10002 6021\nset 10004 6042",
         {{10009, true}, {10004, true}, {10012, true}, {10013, true}, {10016, false}, {10017, true}}},
    };
    for (const Case& c : cases) {
        // A new host run for each case, so that values set by one case do not decide the enabling
        // in the next.
        HostRun run(GetParam().library, Config());
        run.Lines("start\ninvoke");
        run.Lines(c.steps);
        const DialogView d = Show(run);
        // The live dialog is used just for the wording of a failure; the check itself reads the
        // snapshot d. The lookup is dereferenced at once, so the window must still be open here.
        const khost::DialogObj& shown = *run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(1027069));
        for (const auto& [id, on] : c.enabled)
            EXPECT_EQ(d.Enabled(id), on) << c.steps << ": " << EnablingMessage(shown, id, on);
    }
}

// The rules over every combination of the six gadgets they read: each
// anti-aliasing entry and one no entry has, each output target and one no
// entry has, both states of each switch; reached through Reset to a stored
// record, which then runs the rules.
TEST_P(Dialog, EnablingRulesHoldForEveryCombinationOfTheGadgetsTheyRead) {
    // The values of the six deciding gadgets for one combination. The four switches are ints
    // holding 0 or 1, because they are cut out of a bit counter.
    struct Deciding {
        int aa, target, save, reflection, shadow, effects;
    };
    // The rules, stated for this test: each governed gadget and when it is enabled.
    const auto enabled = [](int id, const Deciding& v) {
        // The tests are "not this one entry" and not a list of the enabling entries, which matters
        // for values no entry has: 6005 enables 10009 just as 6001 does, and target 6032 enables
        // 10004 just as 6031 does.
        if (id == 10009) return v.aa != 6000;
        if (id == 10004 || id == 10012) return v.target != 6030;
        // The one rule that reads two gadgets: with target 6031 and save off, 10012 is enabled but
        // 10013 is not.
        if (id == 10013) return v.target != 6030 && v.save != 0;
        if (id == 10016) return v.reflection != 0;
        if (id == 10017) return v.shadow != 0;
        if (id >= 10024 && id <= 10031) return v.effects != 0;
        // Choices and switches without a rule must stay enabled in each combination, so a rule
        // that reaches too far fails here too.
        return true;
    };
    // One run serves all combinations, because each pass replaces the stored record and Reset
    // loads it afresh.
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    int combinations = 0;
    for (int aa : {6000, 6001, 6002, 6005})
        for (int target : {6030, 6031, 6032})
            for (int bits = 0; bits < 16; ++bits) {
                // Each bit is one switch: bits 5 is 0101 in binary and gives save 1, reflection 0,
                // shadow 1 and effects 0.
                const Deciding v{aa, target, bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1};
                khost::ContainerData stored;
                // Choices are stored as int32_t and switches as bool, the same types a save
                // writes. The keys left out load as their defaults and take no part in the rules.
                stored.Set(7000, khost::Value(int32_t{v.aa}));
                stored.Set(7003, khost::Value(int32_t{v.target}));
                stored.Set(7026, khost::Value(v.save != 0));
                stored.Set(7008, khost::Value(v.reflection != 0));
                stored.Set(7010, khost::Value(v.shadow != 0));
                stored.Set(7015, khost::Value(v.effects != 0));
                // Written straight into the host's store, since 6005 and 6032 are no entries of
                // their gadgets. The record has no effect until the Reset below reads it.
                run.host().prefs().Set(1027069, stored);
                run.Lines("press 5050");
                const DialogView d = Show(run);
                const khost::DialogObj& shown = *run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(1027069));
                for (const auto& [id, g] : d.gadgets) {
                    // The expectation is stated for choices and switches; gadgets of other kinds
                    // are passed over.
                    if (g.kind != GadgetKind::kChoice && g.kind != GadgetKind::kSwitch) continue;
                    EXPECT_EQ(d.Enabled(id), enabled(id, v)) << EnablingMessage(shown, id, enabled(id, v));
                }
                ++combinations;
            }
    // 4 by 3 by 16 gives 192. The count keeps the test from passing with fewer combinations if a
    // loop is changed.
    EXPECT_EQ(combinations, 192);
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

// Reset settings and the six gadgets the rules read run them again; no
// other gadget, button or menu item does. The host turns every governed
// gadget against its rule first, so a run of the rules shows as all of them
// put back, and none as all of them left.
TEST_P(Dialog, OnlyResetAndTheGadgetsTheRulesReadRunThemAgain) {
    const std::set<int> reruns = {5050, 10003, 10008, 10012, 10014, 10015, 10023};
    // 10012 is in both sets: its enabling follows 10003, and its value decides 10013.
    const std::set<int> governed = {10004, 10009, 10012, 10013, 10016, 10017, 10024, 10025,
                                    10026, 10027, 10028, 10029, 10030, 10031};
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    // Used just to collect the ids to try; the enabling is read again on each pass.
    const DialogView first = Show(run);
    std::vector<int> ids;
    // 10033 is left out because it closes the window, and the check after the command needs the
    // window open.
    for (const auto& [id, g] : first.gadgets)
        if (g.kind == GadgetKind::kChoice || g.kind == GadgetKind::kSwitch || (g.kind == GadgetKind::kButton && id != 10033))
            ids.push_back(id);
    for (int id : {5050, 5055, 5100, 5110, 12097}) ids.push_back(id);
    for (int id : ids) {
        // Puts the values and the enabling back in agreement before each id, so that the gadgets
        // turned for the last id do not carry over.
        run.Lines("press 5050");
        khost::DialogService& dialogs = run.host().dialogs();
        KhDialog* handle = dialogs.OpenDialogOf(1027069);
        std::map<int, bool> ruled;
        for (khost::Gadget& g : dialogs.Find(handle)->gadgets) {
            if (!governed.count(g.id)) continue;
            // Remembers what the rules gave before turning the gadget round behind the plugin's
            // back. With the defaults 10009 goes from disabled to enabled: after setting 10008 it
            // must be disabled again, after setting 10021 it must still be enabled.
            ruled[g.id] = g.enabled;
            g.enabled = !g.enabled;
        }
        std::string error;
        const khost::Gadget* gadget = dialogs.Find(handle)->FindGadget(id);
        // Chooses a value that leaves the rules' outcome alone: a switch is set to the value it
        // has, a choice to its first entry, which for 10003 and 10008 is the default. A new run of
        // the rules must therefore give exactly the remembered states. Menu ids match no gadget
        // and go with the buttons to UserCommand.
        const bool worked = gadget && gadget->kind != GadgetKind::kButton
                                ? dialogs.UserSetGadget(handle, id, gadget->kind == GadgetKind::kChoice
                                                                        ? gadget->entries.front().first
                                                                        : gadget->value, error, true)
                                : dialogs.UserCommand(handle, id, error);
        // Must stop the test: a command that was refused would leave the gadgets turned, which
        // looks just like a command that runs no rule.
        ASSERT_TRUE(worked) << id << ": " << error;
        const DialogView d = Show(run);
        for (const auto& [g, on] : ruled)
            EXPECT_EQ(d.Enabled(g), reruns.count(id) ? on : !on)
                << "command " << id << (reruns.count(id) ? " runs the rules again" : " runs no rule")
                << ": gadget " << g;
    }
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

// A missing key gives its option's default, not off and not 0: each of the
// 28 keys missing alone from a container that holds every other option away
// from its default.
TEST_P(Dialog, EachMissingKeyGivesItsOptionsDefault) {
    // Gadget id to storage key, written out because the two do not run in parallel: 10021 has
    // 7007, and 10029 and 10030 have 7022 and 7021.
    const std::map<int, int> key_of = {
        {10008, 7000}, {10009, 7001}, {10002, 7002}, {10003, 7003}, {10004, 7004}, {10005, 7005}, {10006, 7006},
        {10021, 7007}, {10014, 7008}, {10016, 7009}, {10015, 7010}, {10018, 7011}, {10020, 7012}, {10022, 7013},
        {10019, 7014}, {10023, 7015}, {10024, 7016}, {10025, 7017}, {10026, 7018}, {10027, 7019}, {10028, 7020},
        {10030, 7021}, {10029, 7022}, {10031, 7023}, {10017, 7024}, {10007, 7025}, {10012, 7026}, {10013, 7027},
    };
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    for (const auto& [missing, missing_key] : key_of) {
        khost::ContainerData stored;
        // Keys below 7005 hold choices and the rest hold switches, so the type follows from the
        // key: 10004 stores 6056 as an int32_t under 7004, 10005 stores true under 7005.
        for (const auto& [gadget, key] : key_of)
            if (gadget != missing)
                stored.Set(key, key < 7005 ? khost::Value(int32_t{kChanged.at(gadget)})
                                           : khost::Value(kChanged.at(gadget) != 0));
        run.host().prefs().Set(1027069, stored);
        run.Lines("press 5050");
        const DialogView d = Show(run);
        // Checks all 28 gadgets each time, so a missing key must not disturb its neighbours
        // either. With 7012 missing, 10020 must show 1 while the others show their changed values;
        // a load that took a missing key for off would show 0.
        for (const auto& [gadget, key] : key_of)
            EXPECT_EQ(d.Value(gadget), gadget == missing ? kDefaults.at(gadget) : kChanged.at(gadget))
                << "key " << missing_key << " missing: gadget " << gadget;
    }
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

// Every value a stored choice key can hold loads as it is: each entry, one
// below and one above them, 0 and negative ones; a missing key gives the
// default.
TEST_P(Dialog, EveryValueAStoredChoiceKeyCanHoldLoadsAsItIs) {
    // The entries must be in ascending order, because the test takes the first and last of them as
    // the bounds.
    struct Choice {
        int gadget, key;
        std::vector<int> entries;
    };
    const Choice choices[] = {
        {10008, 7000, {6000, 6001, 6002}},
        {10009, 7001, {6010, 6011}},
        {10002, 7002, {6020, 6021, 6023}},
        {10003, 7003, {6030, 6031}},
        {10004, 7004, {6041, 6042, 6043, 6044, 6048, 6056}},
    };
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    for (const Choice& c : choices) {
        // An empty optional stands for a key that is absent, which keeps that case apart from a
        // key that holds 0.
        std::vector<std::optional<int>> values(c.entries.begin(), c.entries.end());
        // For key 7000 this adds 5999 and 6003 to the three entries, then 0, -1 and the lowest
        // int32_t. None of them may be clamped or replaced by the default.
        for (int v : {c.entries.front() - 1, c.entries.back() + 1, 0, -1, std::numeric_limits<int32_t>::min()})
            values.push_back(v);
        values.push_back(std::nullopt);
        for (const std::optional<int>& v : values) {
            khost::ContainerData stored;
            // For the missing case the container is still stored, but empty: a record exists and
            // lacks the key, which differs from having no record.
            if (v) stored.Set(c.key, khost::Value(int32_t{*v}));
            run.host().prefs().Set(1027069, stored);
            run.Lines("press 5050");
            EXPECT_EQ(Show(run).Value(c.gadget), v.value_or(kDefaults.at(c.gadget)))
                << "key " << c.key << (v ? " holding " + std::to_string(*v) : std::string(" missing"));
        }
    }
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Dialog, SavedSettingsComeBackInANewHostRun) {
    TempDir prefs;
    const khost::HostConfig config = ConfigWithPrefs(prefs.Path());
    {
        HostRun run(GetParam().library, config);
        run.Lines("start\ninvoke");
        ChangeEverything(run);
        // 10010 is moved off its initial value on purpose, so that a save that wrote it would show
        // up in the key count.
        run.Lines("set 10010 6075\npress 5055");
        const auto stored = run.Events<event::PrefsStore>();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].answer, true);
        const khost::ContainerData& values = stored[0].values;
        EXPECT_EQ(values.Size(), StoredKeyCount()) << "every option's key, nothing for gadget 10010";
        EXPECT_EQ(At(values, 7000), khost::Value(int32_t{6002}));
        EXPECT_EQ(At(values, 7026), khost::Value(false));
        ASSERT_NE(values.Find(7005), nullptr);
        // The type matters as well as the value: a switch saved as the number 1 would still read
        // as 1 through DialogView::Value.
        EXPECT_TRUE(std::holds_alternative<bool>(*values.Find(7005)));
        EXPECT_TRUE(run.FinishAndViolations().empty());
    }
    HostRun run(GetParam().library, config);
    run.Lines("start\ninvoke");
    // That line is written when there is no record to load, so its absence shows that the second
    // run found the first one's.
    for (const std::string& line : run.Console()) EXPECT_NE(line, "Failed to load the Kestrel settings.");
    const DialogView d = Show(run);
    // Includes gadgets that are disabled in this state, such as 10013 and 10024: being disabled
    // must not cost a gadget its saved value.
    for (const auto& [id, value] : kChanged) EXPECT_EQ(d.Value(id), value) << "gadget " << id;
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Dialog, StoredChoicesAloneLeaveTheDefaultSwitches) {
    HostRun run(GetParam().library, Config());
    khost::ContainerData stored;
    const int choices[] = {6001, 6011, 6021, 6031, 6044};
    // Keys 7000 to 7004 are the five choices in order, so i = 4 stores 6044 under 7004. The record
    // is placed before start, so even the first load finds it.
    for (int i = 0; i < 5; ++i) stored.Set(7000 + i, khost::Value(int32_t{choices[i]}));
    run.host().prefs().Set(1027069, stored);
    run.Lines("start\ninvoke");
    const DialogView d = Show(run);
    EXPECT_EQ(d.Value(10008), 6001);
    EXPECT_EQ(d.Value(10009), 6011);
    EXPECT_EQ(d.Value(10002), 6021);
    EXPECT_EQ(d.Value(10003), 6031);
    EXPECT_EQ(d.Value(10004), 6044);
    std::set<int> on;
    for (const auto& [id, g] : d.gadgets)
        if (g.kind == GadgetKind::kSwitch && g.value == khost::Value(true)) on.insert(id);
    // Exactly the switches whose default is 1 in kDefaults; a load that took the absent keys for
    // off would leave this set empty.
    EXPECT_EQ(on, (std::set<int>{10012, 10015, 10020, 10023, 10027}));
}

TEST_P(Dialog, ResetGoesBackToTheSavedStateOrTheDefaults) {
    // With a save, Reset must return to the saved record; without one, to the defaults.
    for (const bool saved : {true, false}) {
        HostRun run(GetParam().library, Config());
        run.Lines("start\ninvoke");
        if (saved) run.Lines("set 10002 6021\nset 10006 on\npress 5055");
        // 10002 and 10006 differ from the save, so they show which state came back. 10003 and
        // 10021 were at their defaults when saved and must return there in both cases.
        run.Lines("set 10002 6023\nset 10006 off\nset 10003 6031\nset 10021 on");
        // The first invoke has already written the load failure once; clearing the log leaves just
        // what Reset writes.
        run.log().Clear();
        run.Lines("press 5050");
        const DialogView d = Show(run);
        EXPECT_EQ(d.Value(10002), saved ? 6021 : 6020);
        EXPECT_EQ(d.Value(10006), saved ? 1 : 0);
        EXPECT_EQ(d.Value(10003), 6030);
        EXPECT_EQ(d.Value(10021), 0);
        // 10003 was at 6031, which enabled 10004; Reset puts it back to 6030, and the enabling
        // must follow the value.
        EXPECT_FALSE(d.Enabled(10004)) << "reset applies the enabling rules again";
        EXPECT_EQ(run.Console(), saved ? std::vector<std::string>{}
                                       : std::vector<std::string>{"Failed to load the Kestrel settings."});
    }
}

TEST_P(Dialog, RefusedStoreShowsOneMessageAndKeepsTheGadgetValues) {
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke\nset 10002 6021\nfail store\npress 5055");
    const auto boxes = run.Events<event::MessageBox>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Kestrel: failed to save the plugin preferences correctly.");
    EXPECT_EQ(boxes[0].style, 48);
    // With nothing in the store, the 6021 seen after reopening can have come just from the record
    // in memory.
    EXPECT_TRUE(run.host().prefs().Stored().empty());
    run.Lines("close\ninvoke");
    EXPECT_EQ(Show(run).Value(10002), 6021) << "the record keeps what the gadgets showed";
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Dialog, MissingDialogResourceFailsTheLayoutWithItsMessage) {
    TempDir dir;
    // Works on a copy, because the test deletes one of the plugin's files.
    const fs::path lib = CopyPlugin(GetParam(), dir.Path() / "kestrel");
    fs::remove(dir.Path() / "kestrel" / "res" / "dialogs" / "dlg_kestrel.res");
    HostRun run(lib, Config());
    run.Lines("start");
    run.log().Clear();
    run.Lines("invoke");
    // The whole output is compared: the folder line comes before the resource failure, and no line
    // about loading settings follows, as the layout has failed by then.
    EXPECT_EQ(run.Console(), (std::vector<std::string>{FolderText(lib),
                                                       "Kestrel: could not load the resource file."}));
    ASSERT_EQ(run.Events<event::Layout>().size(), 1u);
    EXPECT_EQ(run.Events<event::Layout>()[0].answer, false);
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Dialog, RebuiltWindowShowsEverythingOnceWithTheValuesKept) {
    HostRun run(GetParam().library, Config());
    // Four builds in all: two by invoke and two by rebuild. 10021 is set before the first rebuild
    // and never saved, so its value has to survive the later builds and the close in memory.
    run.Lines("start\ninvoke\nset 10021 on\nrebuild\nclose\ninvoke\nrebuild");
    EXPECT_EQ(run.Events<event::Layout>().size(), 4u);
    EXPECT_EQ(run.Events<event::InitValues>().size(), 4u);
    const DialogView d = Show(run);
    // The counts are those of a single build; entries or menus added again on a rebuild would give
    // 12 here instead of 6.
    EXPECT_EQ(d.EntriesOf(10004).size(), 6u);
    EXPECT_EQ(d.EntriesOf(10010).size(), 3u);
    ASSERT_EQ(d.Menus().size(), 2u);
    EXPECT_EQ(d.Menus()[0].items.size(), 4u);
    EXPECT_EQ(d.Menus()[1].items.size(), 2u);
    EXPECT_EQ(d.Value(10021), 1);
    EXPECT_EQ(run.Console().back(), FolderText(GetParam().library)) << "each build writes the folder line";
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Dialog, WithoutADocumentCommandsDoNothing) {
    TempDir prefs;
    const khost::HostConfig config = ConfigWithPrefs(prefs.Path());
    HostRun run(GetParam().library, config);
    run.Lines("start\ninvoke\ndocument none\nset 10021 on\npress 5055\npress 5100\npress 5110\npress 5050");
    // Each command must be answered false, the change of 10021 included, and the empty event lists
    // below show that save, about and help did not act either.
    for (const auto& c : run.Events<event::Command>()) EXPECT_EQ(c.answer, false) << "command " << c.id;
    EXPECT_TRUE(run.Events<event::PrefsStore>().empty());
    EXPECT_TRUE(run.Events<event::MessageBox>().empty());
    EXPECT_TRUE(run.Events<event::OpenFile>().empty());
    // The change reached the gadget but not the record; the next save picks it up.
    run.Lines("document default\npress 5055");
    ASSERT_EQ(run.Events<event::PrefsStore>().size(), 1u);
    // 7007 is the key of 10021, which was switched on while there was no document.
    EXPECT_EQ(At(run.Events<event::PrefsStore>()[0].values, 7007), khost::Value(true));
}

// Commands dropped for want of a document leave the gadgets ahead of the
// record and of the enabling. The first command with a document, whatever
// its id, reads every gadget into the record and applies the rules before
// its own action, so the dialog agrees with its rules again without a new
// window; until then nothing changes.
TEST_P(Dialog, TheFirstCommandWithADocumentTakesInWhatWasChangedWithout) {
    struct Case {
        const char* without;  // the commands made with no document
        const char* with;     // the first with one, which runs no rule itself
        std::map<int, bool> enabled;
        std::map<int, int> record;  // what a new window shows
    };
    // The commands in the second column govern nothing themselves, so a change in enabling can
    // come just from taking in the earlier ones. The third case adds a save made without a
    // document: it is dropped too, and 10015 still arrives with the next command.
    const Case cases[] = {
        {"set 10023 off", "set 10005 on",
         {{10024, false}, {10025, false}, {10026, false}, {10027, false}, {10028, false}, {10029, false},
          {10030, false}, {10031, false}},
         {{10023, 0}, {10005, 1}}},
        {"set 10008 6001\nset 10003 6031", "press 5100", {{10009, true}, {10004, true}, {10012, true}, {10013, true}},
         {{10008, 6001}, {10003, 6031}}},
        {"set 10015 off\npress 5055", "set 10002 6021", {{10017, false}}, {{10015, 0}, {10002, 6021}}},
        {"set 10014 on", "press 5110", {{10016, true}}, {{10014, 1}}},
    };
    for (const Case& c : cases) {
        HostRun run(GetParam().library, Config());
        run.Lines("start\ninvoke");
        // The enabling before anything is dropped; the check after the first script compares with
        // it, not with fixed values.
        const DialogView before = Show(run);
        run.Lines(std::string("document none\n") + c.without);
        const DialogView dropped = Show(run);
        for (const auto& [id, on] : c.enabled)
            EXPECT_EQ(dropped.Enabled(id), before.Enabled(id)) << c.without << ": with no document nothing changes";
        run.Lines(std::string("document default\n") + c.with);
        EXPECT_TRUE(run.Events<event::Command>().back().answer) << c.with;
        const DialogView after = Show(run);
        const khost::DialogObj& shown = *run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(1027069));
        for (const auto& [id, on] : c.enabled)
            EXPECT_EQ(after.Enabled(id), on) << c.without << ", then " << c.with << ": " << EnablingMessage(shown, id, on);
        // A new window is filled from the record, so the values seen after reopening show what the
        // record took in and not just what the gadgets held.
        run.Lines("close\ninvoke");
        const DialogView reopened = Show(run);
        for (const auto& [id, value] : c.record)
            EXPECT_EQ(reopened.Value(id), value) << c.without << ", then " << c.with << ": the record holds gadget " << id;
        EXPECT_TRUE(run.FinishAndViolations().empty()) << c.without;
    }
}

// The gadgets' changes stay dropped when the window is built again before
// any command with a document: it shows the record, and the next command
// takes nothing else in.
TEST_P(Dialog, ANewWindowShowsTheRecordAfterCommandsWithoutADocument) {
    HostRun run(GetParam().library, Config());
    // Both changes are dropped, and the close and invoke come before the document returns, so the
    // new window shows 10023 on and 10021 off again. Setting 10005 then takes in those restored
    // values. With the document back before the close, the dropped changes would have been kept.
    run.Lines("start\ninvoke\ndocument none\nset 10023 off\nset 10021 on\nclose\ninvoke\ndocument default\nset 10005 on");
    const DialogView d = Show(run);
    EXPECT_EQ(d.Value(10023), 1);
    EXPECT_EQ(d.Value(10021), 0);
    EXPECT_TRUE(d.Enabled(10024));
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Dialog, AboutAndHelp) {
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke\npress 5100\npress 5110");
    const auto boxes = run.Events<event::MessageBox>();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string text = boxes[0].text;
    EXPECT_EQ(boxes[0].style, 48);
    // Two line breaks make three lines of text; the check below covers the first of them.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(text.substr(0, text.find('\n')), "Kestrel v1.21 for Cinema 4D R2025");
    const auto opened = run.Events<event::OpenFile>();
    ASSERT_EQ(opened.size(), 1u);
    const fs::path pdf = khost::platform::PathFromUtf8(opened[0].path);
    // The path must lie beside the loaded library, so it follows the plugin's own folder and not
    // the working directory.
    EXPECT_EQ(pdf, GetParam().library.parent_path() / "Kestrel.pdf");
    std::ifstream in(pdf, std::ios::binary);
    // Starts as five zero bytes, which a failed open or read leaves in place, so a missing file
    // fails the comparison below.
    std::string magic(5, '\0');
    in.read(magic.data(), 5);
    EXPECT_EQ(magic, "%PDF-");
}

TEST_P(Dialog, HelpFileAbsentGivesNoMessageAndTheDialogStaysUsable) {
    TempDir dir;
    const fs::path lib = CopyPlugin(GetParam(), dir.Path() / "kestrel");
    fs::remove(dir.Path() / "kestrel" / "Kestrel.pdf");
    HostRun run(lib, Config());
    run.Lines("start\ninvoke\npress 5110\nset 10021 on\nshow dialog");
    EXPECT_TRUE(run.Events<event::MessageBox>().empty());
    // The request to open the file is still made once; its failure is what must pass without a
    // message.
    EXPECT_EQ(run.Events<event::OpenFile>().size(), 1u);
    // The last command is the change of 10021, made after the failed help request.
    EXPECT_EQ(run.Events<event::Command>().back().answer, true);
}

TEST_P(Dialog, InertFilterAndCloseButton) {
    TempDir prefs;
    const khost::HostConfig config = ConfigWithPrefs(prefs.Path());
    HostRun run(GetParam().library, config);
    run.Lines("start\ninvoke\nset 10010 6073\nset 10006 on\npress 10033");
    EXPECT_EQ(run.Events<event::CloseQuery>().size(), 1u);
    EXPECT_EQ(run.Events<event::WindowClose>().size(), 1u);
    // The save comes after reopening, so it stores what the new window took from memory, not the
    // gadgets of the closed one.
    run.Lines("invoke\npress 5055");
    const DialogView d = Show(run);
    EXPECT_EQ(d.Value(10006), 1) << "reopening shows the values the gadgets had";
    EXPECT_EQ(d.Value(10010), 0) << "gadget 10010 is never set";
    const khost::ContainerData values = run.Events<event::PrefsStore>()[0].values;
    // The filter's value is looked for under each key, not under one expected key, so storing it
    // anywhere fails the test.
    for (const auto& [key, v] : values.Entries()) EXPECT_NE(v, khost::Value(int32_t{6073})) << key;
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

// Runs each test above once for each plugin variant, with VariantName giving the readable suffix
// in the results.
INSTANTIATE_TEST_SUITE_P(Both, Dialog, testing::ValuesIn(Variants()), VariantName);

}  // namespace
}  // namespace ktest
