// The Kestrel profile's checks: the dialog, the settings, the override
// render and the messages Kestrel owes, judged against the profile's
// independent statement of its behaviour.
#include "io/json_values.h"
#include "io/prefs_file.h"
#include "io/resource_reader.h"
#include "kestrel/kestrel_facts.h"
#include "model/events.h"
#include "validate/differences.h"
#include "kestrel/kestrel_checks.h"
#include "kestrel/kestrel_profile.h"
#include "validate/probe.h"
#include "kestrel/kestrel_enabling.h"
#include "kh_scene.h"
#include "kh_entry.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace khost::validate {

namespace fs = std::filesystem;
using nlohmann::json;

// A gadget as the settings hold it: an entry id, or 0 and 1 for a switch.
Settings Shown(Probe& p) {
    // The loop runs over kPrefKey, so the result has one value for each gadget that has a
    // preference key and nothing for the dialog's other gadgets. A missing gadget fails the check
    // instead of reading as 0, which would pass for a switch that is off.
    const DialogObj* d = &p.OpenDialog(kKestrel);
    Settings s;
    for (const auto& [g, key] : kPrefKey) {
        const Gadget* gadget = d->FindGadget(g);
        Expect(gadget != nullptr, "the dialog has no gadget " + std::to_string(g));
        s[g] = gadget->value;
    }
    return s;
}

// What a random scene holds besides what the facts list: keys and types the
// plug-in must leave alone (the node command's own parameter, post-effects of
// no group).
constexpr int32_t kOtherRenderKeys[] = {KH_COMMAND_PARAMETER_LEVEL};
constexpr int32_t kOtherPostEffectTypes[] = {1019397, 1036557, 440000190};

// All choices come from rng in a fixed order, so the same generator state gives the same scene.
// RandomScenes counts on this when it calls the function only to move the generator past a round
// it skips. Adding, dropping or reordering a draw changes each scene that comes later in the
// stream.
Scene RandomScene(std::mt19937_64& rng) {
    // Both pools are built once, on the first call, and then only read. Any picks by index, so the
    // order of the listed and the other keys decides which key a given draw gives.
    static const std::vector<int32_t> kKnownKeys = [] {
        std::vector<int32_t> keys(kRenderKeys.begin(), kRenderKeys.end());
        keys.insert(keys.end(), std::begin(kOtherRenderKeys), std::end(kOtherRenderKeys));
        return keys;
    }();
    static const std::vector<int32_t> kTypes = [] {
        std::vector<int32_t> types = kestrel::PostEffectTypes();
        types.insert(types.end(), std::begin(kOtherPostEffectTypes), std::end(kOtherPostEffectTypes));
        return types;
    }();
    Scene s;
    s.render_settings.type = KH_RENDER_SETTINGS_TYPE;
    const int keys = Pick(rng, 0, 120);
    for (int i = 0; i < keys; ++i) {
        // Pick includes both its bounds. A 0 out of 0 to 2 takes a key from the known pool; 1 or 2
        // takes any number from 1 to 90000, which may still happen to be a known key.
        const int32_t key = Pick(rng, 0, 2) == 0 ? Any(rng, kKnownKeys) : Pick(rng, 1, 90000);
        // Key 5300 gets no random value, since a render with 5300 set to 1 is refused with a
        // message box (see Reentrancy) and the random rounds expect exactly one render command.
        // The skip comes before the value's type is drawn, so such a turn uses fewer draws.
        if (key == 5300) continue;
        // The value's type is drawn apart from the key, so a known key may hold a type the plug-in
        // would not write itself. The reals are whole eighths, for example 12345 / 8.0 = 1543.125,
        // which a double holds exactly, so comparing them needs no tolerance.
        switch (Pick(rng, 0, 2)) {
            case 0: s.render_settings.data.Set(key, Value(Pick(rng, 0, 1) == 1)); break;
            case 1: s.render_settings.data.Set(key, Value(int32_t{Pick(rng, -5, 5000)})); break;
            default: s.render_settings.data.Set(key, Value(Pick(rng, 0, 40000) / 8.0)); break;
        }
    }
    // Some scenes hold key 5300 with the value 0 and others lack it, so a render has to cope with
    // both.
    if (Pick(rng, 0, 1)) s.render_settings.data.Set(5300, Value(int32_t{0}));
    const int effects = Pick(rng, 0, 30);
    // Types are drawn with repeats, so one type can occur several times in the list. The bits are
    // the low 15 of a draw, 0 to 32767, so some effects start switched off. Inside braces C++
    // evaluates from left to right, which fixes that the type is drawn before the bits.
    for (int i = 0; i < effects; ++i)
        s.post_effects.push_back({Any(rng, kTypes), {}, static_cast<int32_t>(rng() & 0x7fff)});
    return s;
}

// The result holds a value for each gadget in kChoiceGadgets and kSwitchGadgets. UseSettings looks
// up each gadget of kPrefKey with at, so a preference gadget in neither list would throw there.
Settings RandomSettings(std::mt19937_64& rng) {
    Settings s;
    for (int g : kChoiceGadgets) {
        // at throws for a choice gadget without an entry list, and the pick below needs that list
        // to be non-empty. When the first draw is 0, the value is any number from 5990 to 6060,
        // whether the gadget lists it or not.
        const auto& entries = kEntries.at(g);
        // Mostly listed entries, sometimes a value a stored container might hold.
        s[g] = Pick(rng, 0, 5) == 0 ? Pick(rng, 5990, 6060) : entries[Pick(rng, 0, static_cast<int>(entries.size()) - 1)];
    }
    for (int g : kSwitchGadgets) s[g] = Pick(rng, 0, 1);
    return s;
}

// What the profile lists, against what the plug-in does: each names the
// first thing the profile lacks.

bool TakesInput(const Gadget& g) {
    return g.kind == GadgetKind::kChoice || g.kind == GadgetKind::kSwitch || g.kind == GadgetKind::kButton;
}

// Every gadget that takes input, and every entry, the dialog shows.
void ExpectListed(const DialogObj& d) {
    for (const Gadget& g : d.gadgets) {
        if (!TakesInput(g)) continue;
        // Dumping the label as JSON puts it in quotes and escapes control characters, so an empty
        // or odd label can still be read in the message.
        const std::string gadget = std::string(GadgetKindName(g.kind)) + " gadget " + std::to_string(g.id) + " " +
                                   json(g.label).dump();
        const kestrel::Option* o = kestrel::OptionOfGadget(g.id);
        // The loop below reads o->entries, so Expect must not return when its condition is false.
        // The other checks lean on this too, wherever a pointer or a first element is used right
        // after it was tested.
        Expect(o != nullptr, "the dialog shows " + gadget + ", which the profile does not list");
        for (const auto& [id, label] : g.entries)
            Expect(std::find(o->entries.begin(), o->entries.end(), id) != o->entries.end(),
                   "the dialog's " + gadget + " shows entry " + std::to_string(id) + " " + json(label).dump() +
                       ", which the profile does not list");
    }
}

// Every key the plug-in stored.
void ExpectListed(const ContainerData& stored) {
    for (const auto& [key, value] : stored.Entries())
        Expect(kestrel::PreferenceKeyName(key) != nullptr,
               "the plug-in stored preference key " + std::to_string(key) + ", which the profile does not list");
}

// Every render-settings key written into what the render saw.
void ExpectListed(const std::vector<event::SetData>& pushed, const std::string& where) {
    for (const auto& e : pushed) {
        // An event that carries no list of writes is passed over and does not count as a fault.
        if (!e.writes) continue;
        for (const WriteRecord& w : *e.writes)
            Expect(kRenderKeys.count(w.key) != 0, where + ": the render saw render-settings key " +
                                                      std::to_string(w.key) +
                                                      " written, which the profile does not list");
    }
}

// Gadgets the profile does not list take random values, so that an option
// it lacks has its effect on what the render sees.
void SetUnlisted(Probe& p, std::mt19937_64& rng) {
    // The values are gathered first and set afterwards, so the walk over the dialog's own gadget
    // list has ended before the plug-in gets to act on the changes. The dialog must be open, as
    // its pointer is used untested.
    std::vector<std::pair<int, int>> values;
    for (const Gadget& g : p.Dialog(kKestrel)->gadgets) {
        if (kestrel::OptionOfGadget(g.id) != nullptr) continue;
        if (g.kind == GadgetKind::kSwitch) values.push_back({g.id, Pick(rng, 0, 1)});
        // A choice with no entries is left alone: the pick would run from 0 to -1 and there would
        // be nothing to index.
        if (g.kind == GadgetKind::kChoice && !g.entries.empty())
            values.push_back({g.id, g.entries[Pick(rng, 0, static_cast<int>(g.entries.size()) - 1)].first});
    }
    for (const auto& [gadget, value] : values) p.Set(kKestrel, gadget, value);
}

// The dialog must be open, since the values reach the plug-in through a menu command of that
// window. They have to be in the host's preferences before the press, or Reset would take up
// whatever was stored earlier.
void UseSettings(Probe& p, const Settings& s) {
    ContainerData stored;
    // Choices are stored as integers and switches as booleans; AsSetting turns both back into the
    // integers Settings uses. s must have a value for each gadget in kPrefKey, otherwise at
    // throws.
    for (const auto& [g, key] : kPrefKey) stored.Set(key, IsChoice(g) ? Value(int32_t{s.at(g)}) : Value(s.at(g) != 0));
    p.host->prefs().Set(kKestrel, stored);
    p.Press(kKestrel, kResetSettingsMenu);  // the record takes the stored values
}

namespace {

// The expected values change only when the test itself flips a switch. Opening, closing and
// rebuilding must leave them as they are, so a value lost while the window was shut shows up at
// the first comparison after a later invoke.
Outcome DialogOpenClose(const Context& c) {
    auto rng = Stream(c, "dialog.open-close");
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    ExpectListed(p.OpenDialog(kKestrel));
    Settings expected = Shown(p);
    for (int i = 0; i < c.rounds * 3; ++i) {
        c.Progress(i + 1, c.rounds * 3);
        const std::string after = " after " + std::to_string(i + 1) + " steps";
        // Whether the window is open is read before the step. While it is shut, the steps that
        // close it or flip a switch do nothing, yet the round still counts.
        const bool open = p.Dialog(kKestrel) != nullptr;
        switch (Pick(rng, 0, 4)) {
            case 0: p.Lines("invoke"); break;
            case 1: p.Lines("rebuild"); break;
            case 2:
                if (open) p.Lines("close");
                break;
            case 3:
                if (open) p.Press(kKestrel, kCloseButton);
                break;
            default:
                if (open) {
                    const int g = kSwitchGadgets[Pick(rng, 0, static_cast<int>(kSwitchGadgets.size()) - 1)];
                    // The flip works because a switch holds 0 or 1: 1 - 0 = 1 and 1 - 1 = 0. The
                    // model is changed first, and the gadget is then set from it.
                    expected[g] = 1 - expected[g];
                    p.Set(kKestrel, g, expected[g]);
                }
        }
        // The dialog is looked up again after each step, as the step may have closed, opened or
        // rebuilt it. With no window there is nothing to compare, and the model waits for the next
        // opening.
        DialogObj* d = p.Dialog(kKestrel);
        if (d == nullptr) continue;
        for (const auto& [g, entries] : kEntries) {
            const Gadget* gadget = d->FindGadget(g);
            // The entry counts are compared because a layout that adds its entries a second time
            // would show, say, 6 where 3 are expected. If the gadget itself is missing, the
            // message reports 0 entries.
            Expect(gadget && gadget->entries.size() == entries.size(),
                   GadgetName(*d, g) + " shows " + std::to_string(gadget ? gadget->entries.size() : 0) + " entries, " +
                       std::to_string(entries.size()) + " expected" + after);
        }
        Expect(d->menus.size() == 2 && d->menus[0].items.size() == 4 && d->menus[1].items.size() == 2,
               "the menus are doubled or missing" + after);
        const auto lost = GadgetDifferences(*d, expected, Shown(p));
        Expect(lost.empty(), Differences("gadgets lost their values" + after, lost));
    }
    p.FinishClean("dialog.open-close");
    return {Status::kPassed, std::to_string(c.rounds * 3) + " random opens, closes, rebuilds and changes"};
}

// Examples: true gives 1, the integer 6030 gives 6030, and a real 1.0 gives -1 because its type
// fits no setting. A boolean true and an integer 1 come out the same, so the callers do not tell
// these two ways of storing a switch apart.
int AsSetting(const Value& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (const int32_t* i = std::get_if<int32_t>(&v)) return *i;
    return -1;
}

// The model s is checked three times: against a new window of the same host, against the stored
// preferences, and against a second host. The folder is declared outside the inner block, so it
// outlives the first Probe. That Probe is gone before the second starts, and the two share the one
// preference path.
Outcome RandomGadgets(const Context& c) {
    auto rng = Stream(c, "dialog.random-gadgets");
    Folder prefs(rng);
    Settings s;
    {
        Probe p(c, c.plugin, prefs.path);
        p.Lines("start\ninvoke");
        s = Shown(p);
        const int changes = c.rounds * 5;
        std::map<int, int> changed_at;  // the number of the change that last set each gadget
        for (int i = 0; i < changes; ++i) {
            c.Progress(i + 1, changes);
            // A 0 out of 0 to 3 changes a choice, anything else a switch. A choice gets only
            // entries listed for it, unlike in RandomSettings, because here the value is set
            // through the gadget.
            const bool choice = Pick(rng, 0, 3) == 0;
            const int g =
                choice ? std::next(kEntries.begin(), Pick(rng, 0, static_cast<int>(kEntries.size()) - 1))->first
                       : kSwitchGadgets[Pick(rng, 0, static_cast<int>(kSwitchGadgets.size()) - 1)];
            const int value = choice ? kEntries.at(g)[Pick(rng, 0, static_cast<int>(kEntries.at(g).size()) - 1)]
                                     : Pick(rng, 0, 1);
            p.Set(kKestrel, g, value);
            // Gadget 10010 is operated like the others, but its change is not entered in s. The
            // enabling rules and the later comparisons therefore go on as if it had not moved.
            if (g != 10010) s[g] = value;
            changed_at[g] = i + 1;
            const DialogObj& d = *p.Dialog(kKestrel);
            // All gadgets that disagree are collected before the check fails, so one message shows
            // the whole effect of a broken rule. Buttons are judged along with choices and
            // switches; other kinds are passed over.
            std::vector<std::string> wrong;
            for (const Gadget& gadget : d.gadgets) {
                if (gadget.kind != GadgetKind::kChoice && gadget.kind != GadgetKind::kSwitch &&
                    gadget.kind != GadgetKind::kButton)
                    continue;
                if (gadget.enabled != ExpectedEnabled(s, gadget.id))
                    wrong.push_back(EnablingDifference(d, s, gadget.id, gadget.enabled, changed_at));
            }
            Expect(wrong.empty(), Differences("after change " + std::to_string(i + 1) + " of " +
                                                  std::to_string(changes) + ", gadgets against their enabling rules",
                                              wrong));
        }
        // The record followed: a fresh window shows it.
        p.Lines("close\ninvoke");
        const Settings followed = Shown(p);
        const auto unfollowed = GadgetDifferences(*p.Dialog(kKestrel), s, followed);
        Expect(unfollowed.empty(), Differences("the record did not follow the gadgets; a new window shows", unfollowed));
        p.Press(kKestrel, kSaveSettingsMenu);
        // The last store event has to exist and carry a positive answer. An attempt the host
        // refused does not count as saved.
        const auto stored_events = p.Events<event::PrefsStore>();
        Expect(!stored_events.empty() && stored_events.back().answer, "Save Settings stored nothing");
        const auto& stored = p.host->prefs().Stored();
        Expect(stored.count(kKestrel) == 1, "Save Settings stored nothing");
        ExpectListed(stored.at(kKestrel));
        for (const auto& [g, key] : kPrefKey) {
            const Value* v = stored.at(kKestrel).Find(key);
            const DialogObj& d = *p.Dialog(kKestrel);
            // A key that is absent and a key with the wrong value both fail here. The message says
            // "nothing" for the absent one, because v is null then.
            Expect(v && AsSetting(*v) == s.at(g), "key " + std::to_string(key) + " (" + GadgetName(d, g) + ") stores " +
                                                     (v ? GadgetValueText(d, g, AsSetting(*v)) : std::string("nothing")) +
                                                     ", " + GadgetValueText(d, g, s.at(g)) + " expected");
        }
        p.FinishClean("dialog.random-gadgets (first host)");
    }
    Probe again(c, c.plugin, prefs.path);
    again.Lines("start\ninvoke");
    const Settings saved = Shown(again);
    const auto unsaved = GadgetDifferences(*again.Dialog(kKestrel), s, saved);
    Expect(unsaved.empty(), Differences("a new host does not show the saved values", unsaved));
    again.FinishClean("dialog.random-gadgets (new host)");
    return {Status::kPassed, std::to_string(c.rounds * 5) + " random changes, round trip through a new host"};
}

// One round: the settings through Reset, the scene, one Render; what the
// render saw and what came back, judged against the profile.
void RandomScenesRound(Probe& p, const Settings& s, const Scene& before, int round) {
    // The order matters. Reset comes first because it puts the stored values into the dialog; the
    // unlisted gadgets are changed after it, so that it cannot undo them. The log is cleared last,
    // so the checks below see only what the Render button caused.
    UseSettings(p, s);
    // Drawn apart from the rounds' stream, so a round picked alone sets
    // them the same way.
    std::mt19937_64 unlisted(static_cast<uint64_t>(round) + 1);
    SetUnlisted(p, unlisted);
    p.host->scene().SetDocument(before);
    p.log.Clear();
    // The Render button reads the gadgets first; Reset has just shown the record in them.
    p.Press(kKestrel, kRenderButton);
    const std::string where = "round " + std::to_string(round + 1);
    ExpectListed(p.Events<event::SetData>(), where);
    // This is the document after the render, which must equal the scene put in. What the render
    // itself saw is read from LastRender further down and is expected to differ, by the overrides.
    const auto& after = p.host->scene().Document();
    Expect(after.has_value(), where + ": the document is gone");
    ExpectSameScene(before, *after, where);
    // Both sides have the off bit masked out before they are compared. With that bit as 4, a
    // change from 9 to 13 passes because only the 4 was added, while 9 to 8 fails because another
    // bit was lost.
    for (const auto& e : p.Events<event::SetBits>())
        Expect((e.before & ~KH_POST_EFFECT_BIT_OFF) == (e.after & ~KH_POST_EFFECT_BIT_OFF),
               where + ": post-effect " + std::to_string(e.type) + " had bits " + std::to_string(e.before) +
                   " changed to " + std::to_string(e.after) + ", more than bit 4");
    const auto commands = p.Events<event::HostCommand>();
    Expect(commands.size() == 1, where + ": " + std::to_string(commands.size()) + " render commands");
    // Only the value 6030 in gadget 10003 calls for command 12163. Any other value, including one
    // no entry has, calls for 12099. The count is checked first, so commands[0] exists here.
    Expect(commands[0].id == (s.at(10003) == 6030 ? 12163 : 12099), where + ": the wrong render command");
    const std::vector<std::string> owed = RunMessageFaults(p.log.Events());
    // The message picks owed[0] only if the list has an element, as indexing an empty vector is
    // undefined. Only the first of several faults is shown.
    Expect(owed.empty(), where + ": " + (owed.empty() ? std::string() : owed[0]));
    const auto& seen = p.host->scene().LastRender();
    Expect(seen.has_value(), where + ": the render saw no scene");
    // The expected scene is worked out from the scene put in and s alone. The unlisted gadgets are
    // not part of s, so if one of them affects the render, that shows up as a difference here.
    const auto wrong = SceneDifferences(ExpectedScene(before, s), *seen, "called for", "seen by the render");
    Expect(wrong.empty(), Differences(where + ": the render saw other settings than the settings call for", wrong));
}

Outcome RandomScenes(const Context& c) {
    auto rng = Stream(c, "render.random-scenes");
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    const int rounds = c.rounds * 2;
    for (int round = 0; round < rounds; ++round) {
        // Each round draws its settings and scene afresh, so a round picked
        // alone draws those before it and runs only itself.
        const Settings s = RandomSettings(rng);
        // c.round counts from 1, and 0 means all rounds. With c.round = 3, the loop indexes 0 and
        // 1 only draw, index 2 runs, and the later ones draw and skip. A skipped round must still
        // draw its scene: without that, the round picked would get other settings and another
        // scene than in a full run.
        if (c.round != 0 && round + 1 != c.round) {
            RandomScene(rng);
            continue;
        }
        c.Progress(round + 1, rounds);
        try {
            RandomScenesRound(p, s, RandomScene(rng), round);
        } catch (const Failure& f) {
            // The failure is thrown again with the round's settings and its number from 1, the
            // same count c.round uses, so that round can be run alone. Other exceptions pass
            // through unchanged.
            throw Failure(std::string(f.what()) + "\nthe round's settings: " + Describe(s), round + 1);
        }
    }
    p.FinishClean("render.random-scenes");
    if (c.round != 0) return {Status::kPassed, "round " + std::to_string(c.round) + " of " + std::to_string(rounds)};
    return {Status::kPassed, std::to_string(rounds) + " random settings and scenes"};
}

Outcome RenderAndSaveFaults(const Context& c) {
    auto rng = Stream(c, "faults.render-and-save");
    int runs = 0;
    const int total = static_cast<int>(Faults().size()) * 3;
    for (const FaultInfo& fault : Faults()) {
        const std::string f = fault.name;
        // Each fault runs once per phase, each time in a fresh folder, so damage from one run
        // cannot carry over into the next. The total above is the number of faults times these
        // three phases.
        for (const std::string phase : {"start", "render", "save"}) {
            c.Progress(runs + 1, total);
            Folder prefs(rng);
            {
                // A host without faults first stores known settings that the faulty run could
                // damage. The block ends that host before the file is read for comparison and
                // before the second host starts on the same folder.
                Probe good(c, c.plugin, prefs.path);
                good.Lines("start\ninvoke\nset 10021 on\nset 10003 6031\nset 10013 on\npress 5055\nend");
            }
            const fs::path file = PreferenceFile(prefs.path, kKestrel);
            const std::string stored_before = ReadFile(file).value_or("");
            Probe p(c, c.plugin, prefs.path);
            const std::string where = "fail " + f + " at " + phase;
            // For the start phase the fault is armed before the plug-in starts; for the other two
            // it is armed just before the button or menu item it is aimed at.
            if (phase == "start") p.Lines("fail " + f);
            p.Lines("start");
            // A fault at start may leave the command unregistered or the dialog unopened. The
            // presses are then left out, but the checks of messages, a clean finish and the stored
            // file still apply.
            if (p.host->commands().Find(kKestrel) != nullptr) {
                p.Lines("invoke");
                if (p.Dialog(kKestrel)) {
                    // The scene is copied, not referenced, so it keeps the state from before the
                    // render. The comparison after the Render button is made in all three phases,
                    // with or without a fault in force.
                    const Scene before = *p.host->scene().Document();
                    if (phase == "render") p.Lines("fail " + f);
                    p.Press(kKestrel, kRenderButton);
                    ExpectSameScene(before, *p.host->scene().Document(), where);
                    if (phase == "save") p.Lines("fail " + f);
                    p.Press(kKestrel, kSaveSettingsMenu);
                }
            }
            if (phase == "start" && (f == "alloc" || f == "register"))
                Expect(p.Said(kFailedToRegister), where + ": no failure line");
            if (phase == "start" && f == "resource") Expect(p.Said(kFailedResource), where + ": no failure line");
            // A render whose copy or set-data failed renders nothing and says
            // so; the scene is back as it was (checked above).
            if ((f == "copy" || f == "set-data") && phase != "save") {
                Expect(p.Events<event::HostCommand>().empty(), where + ": the render started all the same");
                Expect(p.Said(f == "copy" ? kCouldNotCopy : kCouldNotApply), where + ": no console line");
            }
            // A store fault at start is left out, and no message box is demanded there. For the
            // other two phases one box with the expected text is enough, wherever it falls among
            // the boxes shown.
            if (f == "store" && phase != "start") {
                bool boxed = false;
                for (const auto& b : p.Events<event::MessageBox>()) boxed = boxed || b.text == kFailedToSave;
                Expect(boxed, where + ": no message box for the refused store");
            }
            p.FinishClean(where);
            const auto stored_after = ReadFile(file);
            Expect(stored_after.has_value(), where + ": the stored preferences are gone");
            // The bytes must be unchanged only when the store was the operation that failed. With
            // the other faults Save Settings may still succeed and rewrite the file, so there it
            // is only required that the file exists.
            Expect(*stored_after == stored_before || f != "store", where + ": the stored preferences changed");
            ++runs;
        }
    }
    return {Status::kPassed, std::to_string(runs) + " fault runs: at start, in a render and at save"};
}

// Each of Kestrel's resource files missing or garbled: the plug-in still
// starts, says what failed, and still renders.
Outcome ResourceMessages(const Context& c) {
    auto rng = Stream(c, "resources.messages");
    const char* files[] = {"res/c4d_symbols.h", "res/strings_en-US/c4d_strings.str", "res/dialogs/dlg_kestrel.res",
                           "res/strings_en-US/dialogs/dlg_kestrel.str", "res/kestrel.tif"};
    int runs = 0;
    for (const char* file : files) {
        for (const std::string mode : {"missing", "garbled"}) {
            Folder dir(rng);
            // Each run damages its own copy of the plug-in, so the original resources and the
            // other runs are not affected.
            const fs::path library = CopyPlugin(c, dir.path / "kestrel");
            const fs::path target = library.parent_path() / file;
            if (mode == "missing") {
                fs::remove(target);
            } else {
                std::string content = ReadFile(target).value_or("");
                // Every seventh byte from the first on becomes 0x01, so a 15-byte file changes at
                // offsets 0, 7 and 14 and keeps its length.
                for (std::size_t i = 0; i < content.size(); i += 7) content[i] = '\x01';
                // The stream is a temporary, so it is flushed and closed at the end of this
                // statement, before the Probe below loads the plug-in. Binary mode keeps line
                // endings from being translated.
                std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
            }
            const std::string where = std::string(file) + " " + mode;
            Probe p(c, library);
            p.Lines("start");
            const auto entries = p.Events<event::Entry>();
            Expect(!entries.empty() && entries.back().action == KH_ACTION_START && entries.back().answer == 1,
                   where + ": the plug-in did not start");
            // A failed resource load is allowed as long as the plug-in says so. If the second
            // entry call did not answer 1, the console line is required; if it did, nothing more
            // is asked. The layout check below likewise accepts either success or a message.
            const bool resource_failed = entries.size() > 1 && entries[1].answer != 1;
            Expect(!resource_failed || p.Said(kFailedResource), where + ": message 1 failed without its line");
            p.Lines("invoke");
            const auto layouts = p.Events<event::Layout>();
            Expect(!layouts.empty() && (layouts[0].answer || p.Said(kCouldNotLoadResource)),
                   where + ": the layout failed without its message");
            if (p.Dialog(kKestrel)) p.Press(kKestrel, kRenderButton);
            p.FinishClean(where);
            ++runs;
        }
    }
    return {Status::kPassed, std::to_string(runs) + " resource folders with a file missing or garbled"};
}


// The help file of a plug-in in a folder whose path holds spaces, quotes,
// shell characters and non-ASCII text is opened by that path, literally.
Outcome HelpInOddFolder(const Context& c) {
    auto rng = Stream(c, "help.odd-folder");
    Folder dir(rng);
    const fs::path library = CopyPlugin(c, dir.path / OddFolderName() / "kestrel");
    Probe p(c, library);
    p.Lines("start\ninvoke");
    p.Press(kKestrel, kHelpMenu);
    const auto opened = p.Events<event::OpenFile>();
    Expect(opened.size() == 1, std::to_string(opened.size()) + " files opened for Show Help File");
    // The expected path is built from the place the plug-in was copied to and turned into UTF-8,
    // so quoting or escaping added on the way to the opener would make the two strings differ.
    const std::string expected = platform::Utf8(library.parent_path() / "Kestrel.pdf");
    Expect(opened[0].path == expected,
           "the help file was opened as " + json(opened[0].path).dump() + ", not " + json(expected).dump());
    Expect(opened[0].exists, "the help file opened does not exist: " + expected);
    p.FinishClean("help.odd-folder");
    return {Status::kPassed, "Show Help File opens " + expected};
}

// Index of the first event of kind E at or after from, or npos.
template <class E>
std::size_t IndexOf(const std::vector<Event>& events, std::size_t from = 0) {
    for (std::size_t i = from; i < events.size(); ++i)
        if (std::holds_alternative<E>(events[i])) return i;
    // npos is the largest std::size_t. In a comparison of the form a < b, a missing first event
    // therefore fails, whereas a missing second one has to be tested for separately.
    return std::string::npos;
}

// Calls back into the host during a callback, and the user acting while
// one runs, are handled as the host does: a message box answers at once, a
// close waits for the callback to return and asks the close query, a second
// invoke only brings the window forward, and the scene comes back.
Outcome Reentrancy(const Context& c) {
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    const Settings shown = Shown(p);
    // This is a reference to the live log, so it follows each clear and each new event. After
    // fresh(), IndexOf finds only what the action just taken has caused.
    const auto& events = p.log.Events();
    auto fresh = [&] { p.log.Clear(); };

    // The About box: a message box inside the command; the window stays.
    fresh();
    p.Press(kKestrel, kAboutMenu);
    // A Command event that comes later in the log than the box is taken to mean that the box was
    // shown before the command returned. The close checks below use the same order the other way
    // round: there the query must come after the command.
    Expect(IndexOf<event::MessageBox>(events) < IndexOf<event::Command>(events),
           "About: no message box inside the command");
    Expect(p.Dialog(kKestrel) != nullptr, "About closed the dialog");

    // A non-standard renderer: the refusal is a message box inside the
    // command, and nothing renders.
    const Scene standard = *p.host->scene().Document();
    p.Lines("render-key 5300 1");
    // The refused render is compared with this copy, which includes the changed renderer key. The
    // standard scene is put back afterwards, or the renders below would be refused as well.
    const Scene other = *p.host->scene().Document();
    fresh();
    p.Press(kKestrel, kRenderButton);
    Expect(IndexOf<event::MessageBox>(events) != std::string::npos &&
               IndexOf<event::HostCommand>(events) == std::string::npos,
           "a non-standard renderer was not refused with a message box");
    ExpectSameScene(other, *p.host->scene().Document(), "the refused render");
    p.host->scene().SetDocument(standard);

    // The user closes the window while the render runs: the close waits for
    // the command to return, then asks the close query, once.
    // (A hook runs inside the module's callback: it records, never throws.)
    KhDialog* dialog = p.host->dialogs().OpenDialogOf(kKestrel);
    bool closed_during_render = false;
    bool open_after_close = false;
    // The hook writes to local variables by reference and closes the window, so it is taken out
    // right after the one render it is meant for. The results are checked only once the command is
    // back.
    p.host->scene().SetRenderHook([&](Scene&) {
        closed_during_render = p.host->dialogs().UserClose(dialog);
        open_after_close = p.host->dialogs().OpenDialogOf(kKestrel) != nullptr;
    });
    fresh();
    p.Press(kKestrel, kRenderButton);
    p.host->scene().SetRenderHook(nullptr);
    Expect(closed_during_render, "the close during the render was refused");
    Expect(open_after_close, "the window closed inside the render command");
    const std::size_t command = IndexOf<event::Command>(events);
    const std::size_t query = IndexOf<event::CloseQuery>(events);
    // Both indexes are tested against npos before they are compared. The window's close is
    // searched for from the query on, so a close logged before the query does not count.
    Expect(command != std::string::npos && query != std::string::npos && command < query &&
               IndexOf<event::WindowClose>(events, query) != std::string::npos,
           "the close during the render did not follow the command with its close query");
    Expect(p.Dialog(kKestrel) == nullptr, "the window is still open after the close");
    ExpectSameScene(standard, *p.host->scene().Document(), "the render during which the window closed");
    p.Lines("invoke");
    // Comparing with the values shown at the start proves that closing in the middle of a render
    // did not cost the record any settings.
    Expect(Shown(p) == shown, "the dialog reopened after a close during a render shows other values");

    // The user invokes the command again while a render runs: the open
    // window only comes forward; no layout runs inside the command.
    p.host->scene().SetRenderHook([&](Scene&) { p.host->commands().Execute(kKestrel); });
    fresh();
    p.Press(kKestrel, kRenderButton);
    p.host->scene().SetRenderHook(nullptr);
    // No Layout event at all may follow the last clear, since the window was already open when the
    // command was called a second time.
    Expect(IndexOf<event::Layout>(events) == std::string::npos,
           "a second invoke during a render laid the window out again");
    ExpectSameScene(standard, *p.host->scene().Document(), "the render with a second invoke");

    // The Close button: the module's own close inside its command happens
    // after the command, with the close query, once.
    fresh();
    p.Press(kKestrel, kCloseButton);
    const std::size_t close_command = IndexOf<event::Command>(events);
    const std::size_t close_query = IndexOf<event::CloseQuery>(events);
    Expect(close_command != std::string::npos && close_query != std::string::npos && close_command < close_query,
           "the Close button's close did not wait for its command");
    // The closes are counted, not just searched for, because a second close would go unnoticed if
    // only the first were looked up.
    std::size_t closes = 0;
    for (const auto& e : events) closes += std::holds_alternative<event::WindowClose>(e) ? 1 : 0;
    Expect(closes == 1, std::to_string(closes) + " window closes for one Close button");
    p.Lines("invoke");
    Expect(Shown(p) == shown, "the dialog reopened after Close shows other values");
    p.FinishClean("callbacks.reentrant");
    return {Status::kPassed, "a message box, a refusal, a close and an invoke during a command, and the Close button"};
}

}  // namespace

namespace {

std::vector<Check> KestrelChecks() {
    // The text in each row says what is wrong when the check fails, not what the check does. The
    // checks in this table that draw random numbers here repeat their name as a literal in their
    // Stream call, so a name has to be changed in both places.
    return {
        {"dialog.open-close", "opening, closing or rebuilding the dialog doubles entries or menus or loses values",
         Scope::kProfile, 60, DialogOpenClose},
        {"dialog.random-gadgets",
         "the record does not follow the gadgets, the enabling rules break, or saved values do not come back",
         Scope::kProfile, 90, RandomGadgets},
        {"settings.defaults",
         "a fresh start does not show each option's default, a missing preference key does not give the option's "
         "default, or a stored choice value (listed, unlisted, 0, negative) does not load as it is",
         Scope::kProfile, 60, SettingsDefaults},
        {"settings.reset",
         "Reset settings does not give the stored record, or the defaults when nothing is stored, or leaves the "
         "enabling rules unapplied after it",
         Scope::kProfile, 60, SettingsReset},
        {"enabling.every-case",
         "an enabling rule fails in some combination of the gadgets it reads, or a command runs the rules again "
         "that must not, or does not that must",
         Scope::kProfile, 60, EnablingEveryCase},
        {"enabling.no-document",
         "a command with no document does something, or the first command with one after that leaves the dialog "
         "against its own rules or the record without the gadgets' values",
         Scope::kProfile, 60, EnablingNoDocument},
        {"render.random-scenes",
         "a render leaves the scene changed, touches bits other than 4, sees other overrides than the settings "
         "call for, or goes without the \"changed\" messages or the one event request it owes the host",
         Scope::kProfile, 90, RandomScenes, true},
        {"faults.render-and-save",
         "a failing host operation in a render or at save damages the scene or the stored preferences, or a "
         "failure goes without the message Kestrel owes",
         Scope::kProfile, 180, RenderAndSaveFaults},
        {"faults.every-call",
         "a host operation failing at any call of a render, the restore's included, leaves the scene changed "
         "without a message box saying so, or a render that stopped goes without its message",
         Scope::kProfile, 120, FaultSweep, true},
        {"resources.messages",
         "a missing or garbled resource file stops Kestrel from starting or rendering, or goes without its message",
         Scope::kProfile, 60, ResourceMessages},
        {"prefs.reproducible",
         "saving the same settings after a restart, or from a new host, does not give the same file byte for byte",
         Scope::kProfile, 60, StoredStateReproduces},
        {"soak.renders",
         "thousands of renders and dialog open-close cycles grow the ledger or the host's heap, or change the scene",
         Scope::kProfile, 120, Soak},
        {"prefs.shared-folder",
         "two hosts saving into one preference folder at once refuse a store, damage a file, or end with a file "
         "neither stored",
         Scope::kProfile, 180, SharedFolder},
        {"help.odd-folder",
         "in a folder whose path holds spaces, quotes, shell characters or non-ASCII text, the help file is not "
         "opened by its literal path",
         Scope::kProfile, 30, HelpInOddFolder},
        {"callbacks.reentrant",
         "a message box, a close or an invoke during a command is not handled as the host does, or leaves the scene "
         "changed",
         Scope::kProfile, 30, Reentrancy},
    };
}

}  // namespace

const Profile& KestrelProfile() {
    // The profile is built on the first call and lives until the program ends, so callers may keep
    // the reference. C++ makes this first initialisation happen once, even if several threads call
    // at the same time.
    static const Profile profile{"Kestrel", "validate.kestrel", KestrelProfileApplies, KestrelChecks()};
    return profile;
}

}  // namespace khost::validate
