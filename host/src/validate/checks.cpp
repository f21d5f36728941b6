// The validator's checks. Each builds its own hosts, drives the real module
// and judges what it did against the rules written here independently of
// the plug-in's code.
#include "validator.h"

#include "host.h"
#include "platform/platform.h"
#include "session.h"

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace khost::validate {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Drives a plug-in module through session lines and direct dialog commands, then compares the
// events in the transcript with expectations computed here. A check builds one or more Probe
// objects, each with its own log, host and session, and most draw their choices from a seeded
// stream. Expect throws Failure at the first mismatch, so a check that reaches its return has
// passed. Settings, keyed by gadget id, is the shared model: ExpectedEnabled, ExpectedRender and
// ExpectedBits derive from it what the dialog and the render must show. The table at the end ties
// the names to the functions.
constexpr int32_t kKestrel = 1027069;

// A failed expectation: ends the check with its details.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The message is built before the call, even when ok is true. A caller must therefore guard any
// element it quotes, as with e.empty() or v.empty(), or a passing check would read an element that
// is not there.
void Expect(bool ok, const std::string& what) {
    if (!ok) throw Failure(what);
}

// A seeded stream of its own for each check.
std::mt19937_64 Stream(const Context& c, const char* name) {
    // Mixing the name into the seed means that extra draws in one check do not shift the numbers
    // of another. The cast gives both elements one type, which the initializer list needs.
    // std::hash may differ between standard libraries, so a seed repeats a run only with the same
    // one.
    std::seed_seq seq{c.seed, static_cast<uint64_t>(std::hash<std::string>{}(name))};
    return std::mt19937_64(seq);
}
// Both ends are included, so an index into a list of 23 takes 0 to 22. lo must not exceed hi: an
// empty list would give 0 to -1, which the distribution does not allow.
int Pick(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// A gadget's or a stored entry's value as the settings hold it: an entry id,
// or 0 and 1 for a switch.
int AsSetting(const json& v) { return v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<int>(); }

// A temporary folder, removed afterwards.
struct Folder {
    fs::path path;
    explicit Folder(std::mt19937_64& rng) {
        for (;;) {
            path = fs::temp_directory_path() / ("kestrel-validate-" + std::to_string(rng()));
            std::error_code ec;
            // create_directory returns false for a folder that already exists, so one left by an
            // earlier run with the same seed is not reused; the loop draws another name. Each name
            // takes one number from the check's own stream.
            if (fs::create_directory(path, ec)) return;
        }
    }
    // The error_code form keeps remove_all from reporting a failure by exception. An exception
    // leaving a destructor would end the program, for instance while a Failure is already
    // unwinding.
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// One host with the module, driven by session lines.
struct Probe {
    // The order of these members matters. The session holds a reference to the host and the host
    // writes to the log, so destruction in reverse order takes down each user before what it uses.
    Transcript log;
    std::unique_ptr<Host> host;
    std::unique_ptr<Session> session;

    Probe(const Context& c, const fs::path& plugin, const fs::path& prefs = {}) {
        HostConfig config;
        config.api_version = c.api_version;
        config.prefs_dir = prefs;
        host = std::make_unique<Host>(config, log);
        session = std::make_unique<Session>(*host, plugin);
    }
    // Runs on the failure path too, so a check that throws halfway still ends its module while
    // host and log exist. After FinishClean this is a second call, which finds nothing loaded.
    ~Probe() { session->Finish(); }
    // Goes through RunLine and not Run, so a failing line ends the check with its text and
    // message. The session keeps its state between calls, which lets a check split one script
    // around its own steps.
    void Lines(const std::string& script) {
        std::istringstream in(script);
        std::string line;
        while (std::getline(in, line)) {
            std::string error;
            Expect(session->RunLine(line, error), "session line '" + line + "' failed: " + error);
        }
    }
    std::vector<json> Events(const char* name) const { return log.Named(name); }
    // Looked up afresh at each use, because a session line or a pressed button in between may have
    // closed the window. Null means that none is open, which the checks test before they press or
    // describe.
    KhDialog* Dialog() const { return host->OpenDialogOf(kKestrel); }
    // force stays true in the checks here, which choose gadgets at random without asking whether
    // the enabling rules have them disabled at that moment.
    void Set(int gadget, int value, bool force = true) {
        std::string error;
        Expect(host->UserSetGadget(Dialog(), gadget, value, error, force), error);
    }
    void Press(int id) {
        std::string error;
        Expect(host->UserCommand(Dialog(), id, error), error);
    }
    // Returns copies of the descriptions, so a snapshot stays valid after the dialog changes or
    // closes. Callers read it with at(), which throws for a gadget the dialog does not show, and
    // that ends the check as well.
    std::map<int, json> Gadgets() {
        std::map<int, json> out;
        KhDialog* d = Dialog();
        Expect(d != nullptr, "the dialog is not open");
        const json dialog = host->DescribeDialog(d);
        for (const auto& g : dialog["gadgets"]) out[g["id"].get<int>()] = g;
        return out;
    }
    // Ends the module and fails on anything the host saw broken.
    void FinishClean(const std::string& where) {
        // Must come before both tests below: the module's end and unload can themselves log
        // violations, and objects it still holds count as leaks only once it is gone.
        session->Finish();
        const auto v = log.Named("violation");
        Expect(v.empty(), where + ": " + (v.empty() ? "" : v[0]["what"].get<std::string>() + " (in " +
                                                              v[0]["callback"].get<std::string>() + ")"));
        Expect(host->LiveModuleObjects() == 0, where + ": the module still holds host objects after unload");
    }
};

// --- The rules, written independently of the plug-in ---------------------------

// The settings by gadget: choice entry ids, switches as 0 or 1.
using Settings = std::map<int, int>;

// Together with kSwitchGadgets this covers the 28 gadgets of kPrefKey, which the rules read with
// at(). 10010 has entries too but no preference key, so it is left out here.
const int kChoiceGadgets[] = {10002, 10003, 10004, 10008, 10009};
// Holds 23 ids. The random picks in DialogOpenClose and RandomGadgets use 22 as the last index, so
// that number must change along with this list.
const int kSwitchGadgets[] = {10005, 10006, 10007, 10012, 10013, 10014, 10015, 10016, 10017, 10018, 10019, 10020,
                              10021, 10022, 10023, 10024, 10025, 10026, 10027, 10028, 10029, 10030, 10031};
const std::map<int, std::vector<int>> kEntries = {
    {10002, {6020, 6021, 6023}}, {10003, {6030, 6031}}, {10004, {6041, 6042, 6043, 6044, 6048, 6056}},
    {10008, {6000, 6001, 6002}}, {10009, {6010, 6011}}, {10010, {6070, 6073, 6075}}};
// Preference key of each gadget's field.
const std::map<int, int> kPrefKey = {
    {10008, 7000}, {10009, 7001}, {10002, 7002}, {10003, 7003}, {10004, 7004}, {10005, 7005}, {10006, 7006},
    {10021, 7007}, {10014, 7008}, {10016, 7009}, {10015, 7010}, {10018, 7011}, {10020, 7012}, {10022, 7013},
    {10019, 7014}, {10023, 7015}, {10024, 7016}, {10025, 7017}, {10026, 7018}, {10027, 7019}, {10028, 7020},
    {10030, 7021}, {10029, 7022}, {10031, 7023}, {10017, 7024}, {10007, 7025}, {10012, 7026}, {10013, 7027}};
// Post-effect types each group switch keeps.
const std::map<int, std::vector<int32_t>> kGroups = {
    {10027, {1021096}}, {10024, {300001045}}, {10025, {1000970}}, {10026, {1001400}},
    {10028, {1001401, 1001402, 1001007}}, {10029, {1017325}}, {10031, {1001010, 1002008}}, {10030, {1001049}}};

// Covers each gadget the dialog lists, including those outside Settings: an id without a rule,
// such as 10010, must be enabled. The settings must hold all the ids read here, or at() throws.
bool ExpectedEnabled(const Settings& s, int gadget) {
    const bool editor = s.at(10003) == 6030;
    switch (gadget) {
        case 10009: return s.at(10008) != 6000;
        case 10004:
        case 10012: return !editor;
        // The editor test is repeated because 10012 keeps its value while disabled. With
        // 10003=6030 and 10012=1, 10013 must still be disabled.
        case 10013: return !editor && s.at(10012) != 0;
        case 10016: return s.at(10014) != 0;
        case 10017: return s.at(10015) != 0;
        default:
            // These eight gadgets follow the one switch 10023, whatever their own values are.
            if (gadget >= 10024 && gadget <= 10031) return s.at(10023) != 0;
            return true;
    }
}

// What the render must see: the scene's render settings with the overrides
// the settings call for.
ContainerData ExpectedRender(const ContainerData& scene, const Settings& s) {
    // Starts from a full copy and only sets keys, so whatever no rule touches must reach the
    // render unchanged. RandomScenes relies on this when it compares the number of keys.
    ContainerData d = scene;
    auto on = [&](int g) { return s.at(g) != 0; };
    // Works in one direction only. With 10006 off, 5076 becomes false even if the scene lacked it;
    // with 10006 on, the scene's own value stays, whether true, false or absent.
    auto force_off = [&](int g, std::initializer_list<int32_t> keys) {
        if (!on(g))
            for (int32_t k : keys) d.Set(k, Value(false));
    };
    // With both switches on, 7004 keeps what the scene had and only 28501 is written. In the other
    // three combinations 7004 is written, as true or false, and 28501 is left alone.
    if (on(10012) && on(10013)) {
        d.Set(28501, Value(int32_t{1440}));  // what the host's node command does
    } else {
        d.Set(7004, Value(on(10012)));
    }
    const int aa = s.at(10008);
    // Values outside the listed entries have a result too: a stored 5995 counts as neither 6000
    // nor 6001 and gives 2. In the same way anything but 6010 gives 1 for 5070 below.
    d.Set(5002, Value(int32_t{aa == 6000 ? 0 : aa == 6001 ? 1 : 2}));
    d.Set(5070, Value(int32_t{s.at(10009) == 6010 ? 0 : 1}));
    const std::map<int, int32_t> frames = {{6020, 1}, {6021, 3}, {6023, 2}};
    // An unlisted value writes nothing, so 6022 leaves 5016 as the scene has it, while 6023 sets
    // it to 2.
    if (frames.count(s.at(10002))) d.Set(5016, Value(frames.at(s.at(10002))));
    // The bound keeps the divisor at 1 or more, since a stored value may be 6040 or less. With
    // 6044 the divisor is 4, so 1280.0 under 5008 becomes 320.0.
    if (s.at(10003) == 6031 && s.at(10004) > 6040) {
        const double divisor = s.at(10004) - 6040;
        for (int32_t key : {5008, 5009}) {
            const Value* v = scene.Find(key);
            // Only a double counts as a size to divide. A missing key or an integer 800 reads as
            // 0.0, and the key is then written as the double 0.0; testing the type first keeps
            // std::get from throwing.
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
    // 10016 counts only while 10014 is on. With 10014=0 and 10016=1, 6020 ends up false; with both
    // on the next line makes it true; with only 10014 on, the scene's value stays.
    force_off(10014, {6017, 6018, 6020});
    if (on(10014) && on(10016)) d.Set(6020, Value(true));
    force_off(10018, {5069});
    force_off(10023, {5401});
    return d;
}

// The bit sets the render must see.
std::vector<int32_t> ExpectedBits(const std::vector<SceneNode>& effects, const Settings& s) {
    // Gives one entry per effect in the scene's order, so that RandomScenes can compare by index.
    std::vector<int32_t> bits;
    std::set<int32_t> seen;
    for (const SceneNode& p : effects) {
        int32_t b = p.bits;
        // Records the type of each effect, suppressed or not, so only the first of a type can ever
        // qualify.
        const bool first = seen.insert(p.type).second;
        bool suppressed = false;
        for (const auto& [gadget, types] : kGroups)
            for (int32_t t : types)
                if (t == p.type && s.at(gadget) == 0) suppressed = true;
        // With 10023=1 and 10026=0, two effects of type 1001400 with bits 0 and 0 must show 4 and
        // 0. If the first already has bit 4, both stay as they are. With 10023 off no bits change,
        // since ExpectedRender sets 5401 to false instead.
        if (s.at(10023) != 0 && suppressed && first && (b & 4) == 0) b |= 4;
        bits.push_back(b);
    }
    return bits;
}

// Goes into failure messages, so that a random round can be read back: "10002=6020 10003=6031 "
// and so on, in ascending gadget order.
std::string Describe(const Settings& s) {
    std::string out;
    for (const auto& [g, v] : s) out += std::to_string(g) + "=" + std::to_string(v) + " ";
    return out;
}

// --- Checks ------------------------------------------------------------------------

Outcome LifecycleCycles(const Context& c) {
    Probe p(c, c.plugin);
    // At least two cycles, so that a start on a host that has already been through an end is part
    // of even the shortest run.
    const int cycles = std::max(2, c.rounds);
    for (int i = 0; i < cycles; ++i) {
        // The same host serves all cycles, so anything one cycle leaves behind is still there for
        // the next. The log is not cleared either, which lets the counts after the loop cover the
        // whole run.
        p.Lines("start\ninvoke\nend");
        Expect(p.host->LiveModuleObjects() == 0, "cycle " + std::to_string(i + 1) + ": the ledger is not at zero");
        if (p.log.Count("violation") > 0)
            throw Failure("cycle " + std::to_string(i + 1) + ": " +
                          p.log.Named("violation")[0]["what"].get<std::string>());
    }
    for (const auto& e : p.Events("entry"))
        Expect(e["answer"] == 1, "an entry call of a cycle answered " + e["answer"].dump());
    // An exact match catches both a command that was not destroyed and one destroyed twice.
    Expect(p.log.Count("destroy") == static_cast<std::size_t>(cycles), "every cycle destroys its command once");
    return {Status::kPassed, std::to_string(cycles) + " cycles, ledger at zero after each"};
}

Outcome EntryTable(const Context& c) {
    auto rng = Stream(c, "entry.table");
    Probe p(c, c.plugin);
    // Brings the module up by raw entry calls instead of the start line. Actions 1, 2 and 3 are
    // then skipped in the loop because they have real effects; 1 and 3 are repeated at the end.
    p.Lines("entry 1\nentry 6 1\nentry 2");
    for (int action = -1; action <= 10; ++action) {
        if (action == 1 || action == 2 || action == 3) continue;
        // Action 6 takes ids from 2 upwards because 0 and 1 are known messages, sent before and
        // after the loop with answers of their own. A random id such as 12345 must be answered
        // with -1.
        const int64_t p1 = action == 6 ? Pick(rng, 2, 1 << 30) : Pick(rng, 0, 1000);
        // Clearing first makes the count below meaningful: the call logs one entry event, and any
        // second event means that the action did something.
        p.log.Clear();
        p.Lines("entry " + std::to_string(action) + " " + std::to_string(p1));
        const int expected = action == 4 ? 5 : -1;
        const auto e = p.Events("entry");
        Expect(e.size() == 1 && e[0]["answer"] == expected,
               "action " + std::to_string(action) + " answered " + (e.empty() ? "nothing" : e[0]["answer"].dump()));
        Expect(p.log.Events().size() == 1, "action " + std::to_string(action) + " had an effect");
    }
    p.log.Clear();
    p.Lines("entry 6 0\nentry 1\nentry 3");
    // The log was cleared just before, so these are the three calls above and not the ones that
    // started the module.
    for (const auto& e : p.Events("entry")) Expect(e["answer"] == 1, "message 0, initialise or end: " + e.dump());
    Expect(p.host->Commands().size() == 1, "a repeated initialise and its end must leave the command alone");
    p.FinishClean("entry.table");
    return {Status::kPassed, "actions -1 to 10 and random message ids"};
}

Outcome DialogOpenClose(const Context& c) {
    auto rng = Stream(c, "dialog.open-close");
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    Settings expected;
    const auto first = p.Gadgets();
    // The model starts from what the dialog shows, not from fixed defaults, so the check depends
    // on values being kept and not on which they are.
    for (const auto& [g, key] : kPrefKey) expected[g] = AsSetting(first.at(g)["value"]);
    for (int i = 0; i < c.rounds * 3; ++i) {
        // Taken before the step, because close, the button and the switch need an open window.
        // Invoke and rebuild are also sent when that state is the wrong one for them, since a
        // repeated invoke is what could double the entries.
        const bool open = p.Dialog() != nullptr;
        switch (Pick(rng, 0, 4)) {
            case 0: p.Lines("invoke"); break;
            case 1: p.Lines("rebuild"); break;
            case 2:
                if (open) p.Lines("close");
                break;
            case 3:
                if (open) p.Press(10033);
                break;
            default:
                if (open) {
                    const int g = kSwitchGadgets[Pick(rng, 0, 22)];
                    // Switches hold 0 or 1, so the subtraction flips them. The model is updated
                    // together with the gadget and carries over closes and rebuilds.
                    expected[g] = 1 - expected[g];
                    p.Set(g, expected[g]);
                }
        }
        // Nothing can be compared while the window is closed. A value lost by closing shows up in
        // the first later step that finds it open again.
        if (p.Dialog() == nullptr) continue;
        const json d = p.host->DescribeDialog(p.Dialog());
        // Only the number of entries is compared, which is enough for doubling: gadget 10002 would
        // show 6 instead of 3.
        for (const auto& [g, entries] : kEntries) {
            for (const auto& gadget : d["gadgets"])
                if (gadget["id"] == g)
                    Expect(gadget["entries"].size() == entries.size(),
                           "gadget " + std::to_string(g) + " shows " + std::to_string(gadget["entries"].size()) +
                               " entries after " + std::to_string(i + 1) + " steps");
        }
        Expect(d["menus"].size() == 2 && d["menus"][0]["items"].size() == 4 && d["menus"][1]["items"].size() == 2,
               "the menus are doubled or missing after " + std::to_string(i + 1) + " steps");
        const auto shown = p.Gadgets();
        for (const auto& [g, v] : expected) {
            Expect(AsSetting(shown.at(g)["value"]) == v, "gadget " + std::to_string(g) + " lost its value after " + std::to_string(i + 1) +
                                 " steps");
        }
    }
    p.FinishClean("dialog.open-close");
    return {Status::kPassed, std::to_string(c.rounds * 3) + " random opens, closes, rebuilds and changes"};
}

Outcome RandomGadgets(const Context& c) {
    auto rng = Stream(c, "dialog.random-gadgets");
    Folder prefs(rng);
    // Declared outside the block because it outlives the first host: the second host's dialog is
    // compared with it.
    Settings s;
    {
        // The block ends the first host completely before the second one is built, so the values
        // can reach the second only through the preferences folder.
        Probe p(c, c.plugin, prefs.path);
        p.Lines("start\ninvoke");
        const auto initial = p.Gadgets();
        for (const auto& [g, key] : kPrefKey) s[g] = AsSetting(initial.at(g)["value"]);
        for (int i = 0; i < c.rounds * 5; ++i) {
            // About one change in four goes to a gadget with entries, the others to switches.
            const bool choice = Pick(rng, 0, 3) == 0;
            const int g = choice ? std::vector<int>{10002, 10003, 10004, 10008, 10009, 10010}[Pick(rng, 0, 5)]
                                 : kSwitchGadgets[Pick(rng, 0, 22)];
            const int value = choice ? kEntries.at(g)[Pick(rng, 0, static_cast<int>(kEntries.at(g).size()) - 1)]
                                     : Pick(rng, 0, 1);
            p.Set(g, value);
            // 10010 has no preference key. If it were tracked, the comparisons after reopening and
            // in the new host would demand a value that is not stored.
            if (g != 10010) s[g] = value;
            const auto shown = p.Gadgets();
            // Tests all gadgets after each change, because one change can move several: setting
            // 10003 to 6030 must disable 10004, 10012 and 10013 at once.
            for (const auto& [id, gadget] : shown)
                Expect(gadget["enabled"].get<bool>() == ExpectedEnabled(s, id),
                       "after setting " + std::to_string(g) + "=" + std::to_string(value) + ", gadget " +
                           std::to_string(id) + " is " + (gadget["enabled"].get<bool>() ? "enabled" : "disabled"));
        }
        // The record followed: a fresh window shows it.
        p.Lines("close\ninvoke");
        const auto shown = p.Gadgets();
        for (const auto& [g, v] : s) {
            Expect(AsSetting(shown.at(g)["value"]) == v, "the record did not follow gadget " + std::to_string(g));
        }
        p.Press(5055);
        const auto stored = p.Events("prefs-store");
        Expect(!stored.empty() && stored.back()["answer"] == true, "Save Settings stored nothing");
        // Checks the stored values themselves before the new host reads them, which separates a
        // wrong store from a wrong load. AsSetting accepts booleans and integers alike.
        for (const auto& [g, key] : kPrefKey) {
            const json& v = stored.back()["values"][std::to_string(key)];
            Expect(AsSetting(v) == s.at(g),
                   "key " + std::to_string(key) + " stores " + v.dump());
        }
        p.FinishClean("dialog.random-gadgets (first host)");
    }
    Probe again(c, c.plugin, prefs.path);
    again.Lines("start\ninvoke");
    const auto shown = again.Gadgets();
    for (const auto& [g, v] : s) {
        const json& value = shown.at(g)["value"];
        Expect(AsSetting(value) == v, "a new host shows gadget " + std::to_string(g) + " as " + value.dump() +
                                          ", saved " + std::to_string(v));
    }
    again.FinishClean("dialog.random-gadgets (new host)");
    return {Status::kPassed, std::to_string(c.rounds * 5) + " random changes, round trip through a new host"};
}

Scene RandomScene(std::mt19937_64& rng) {
    Scene s;
    s.render_settings.type = 110304;
    const int keys = Pick(rng, 0, 120);
    // These 21 keys are the ones ExpectedRender can write. About a third of the draws come from
    // them, so overrides often meet a value that is already there, sometimes of another type.
    const int32_t known[] = {5002, 5008, 5009, 5016, 5021, 5052, 5064, 5069, 5070, 5076, 5202,
                             5401, 5604, 6016, 6017, 6018, 6019, 6020, 6021, 7004, 28501};
    for (int i = 0; i < keys; ++i) {
        const int32_t key = Pick(rng, 0, 2) == 0 ? known[Pick(rng, 0, 20)] : Pick(rng, 1, 90000);
        // 5300 gets no random value. Below, half of the scenes get it as the integer 0, and the
        // others do not hold it.
        if (key == 5300) continue;
        switch (Pick(rng, 0, 2)) {
            case 0: s.render_settings.data.Set(key, Value(Pick(rng, 0, 1) == 1)); break;
            case 1: s.render_settings.data.Set(key, Value(int32_t{Pick(rng, -5, 5000)})); break;
            default: s.render_settings.data.Set(key, Value(Pick(rng, 0, 40000) / 8.0)); break;
        }
    }
    if (Pick(rng, 0, 1)) s.render_settings.data.Set(5300, Value(int32_t{0}));
    // The first eleven types belong to a group in kGroups. The last three belong to none, so their
    // bits must not change whatever the switches say.
    const int32_t types[] = {1021096, 300001045, 1000970, 1001400, 1001401, 1001402, 1001007, 1017325,
                             1001010, 1002008, 1001049, 1019397, 1036557, 440000190};
    // With up to 30 effects from 14 types, repeated types are common, which the rule about the
    // first of a type needs. The random bits include bit 4 about half the time.
    const int effects = Pick(rng, 0, 30);
    for (int i = 0; i < effects; ++i)
        s.post_effects.push_back({types[Pick(rng, 0, 13)], {}, static_cast<int32_t>(rng() & 0x7fff)});
    return s;
}

Settings RandomSettings(std::mt19937_64& rng) {
    Settings s;
    // One choice in six comes from 5990 to 6060 instead of the entries. That range has values on
    // both sides of 6040 and so reaches the divisor's bound in ExpectedRender.
    for (int g : kChoiceGadgets) {
        const auto& entries = kEntries.at(g);
        // Mostly listed entries, sometimes a value a stored container might hold.
        s[g] = Pick(rng, 0, 5) == 0 ? Pick(rng, 5990, 6060) : entries[Pick(rng, 0, static_cast<int>(entries.size()) - 1)];
    }
    for (int g : kSwitchGadgets) s[g] = Pick(rng, 0, 1);
    return s;
}

Outcome RandomScenes(const Context& c) {
    auto rng = Stream(c, "render.random-scenes");
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    for (int round = 0; round < c.rounds * 2; ++round) {
        const Settings s = RandomSettings(rng);
        ContainerData stored;
        // Choices are stored as integers and switches as booleans. Writing them straight to the
        // host, not through gadgets, is what lets unlisted values into the record.
        for (const auto& [g, key] : kPrefKey)
            stored.Set(key, g == 10002 || g == 10003 || g == 10004 || g == 10008 || g == 10009
                                ? Value(int32_t{s.at(g)})
                                : Value(s.at(g) != 0));
        p.host->SetPreferences(kKestrel, stored);
        p.Press(5050);  // Reset settings: the record takes the stored values
        const Scene before = RandomScene(rng);
        p.host->SetDocument(before);
        // Drops the events of the reset, so the set-bits and host-command events read below belong
        // to this round's render alone.
        p.log.Clear();
        // The Render button reads the gadgets first; Reset has just shown the record in them.
        p.Press(10032);
        const std::string where = "round " + std::to_string(round + 1) + " (" + Describe(s) + ")";
        const auto after = p.host->Document();
        // Compares the whole document, so overrides and bits set for the render must have been
        // undone by the time the button's command returns.
        Expect(after && Host::SceneToJson(*after) == Host::SceneToJson(before), where + ": the scene changed");
        // Masks out bit 4 and compares the rest: going from 9 to 13 passes, going from 9 to 8
        // fails.
        for (const auto& e : p.Events("set-bits"))
            Expect((e["before"].get<int32_t>() & ~4) == (e["after"].get<int32_t>() & ~4),
                   where + ": a bit other than 4 changed");
        const auto commands = p.Events("host-command");
        Expect(commands.size() == 1, where + ": " + std::to_string(commands.size()) + " render commands");
        // Only 6030 calls for 12163; an unlisted value of 10003 must lead to 12099, like 6031.
        Expect(commands[0]["id"] == (s.at(10003) == 6030 ? 12163 : 12099), where + ": the wrong render command");
        const json expected = ExpectedRender(before.render_settings.data, s).ToJson();
        const json& seen = commands[0]["render_settings"];
        // The type is compared as well because the JSON library treats 1 and 1.0 as equal, so an
        // integer in place of a float would otherwise pass.
        for (const auto& [key, v] : expected.items())
            Expect(seen.contains(key) && seen[key] == v && seen[key].type() == v.type(),
                   where + ": the render saw key " + key + " = " + (seen.contains(key) ? seen[key].dump() : "none") +
                       ", expected " + v.dump());
        // All expected keys were found above, so an equal count leaves no room for extra ones.
        Expect(seen.size() == expected.size(), where + ": the render saw keys the settings do not call for");
        const auto bits = ExpectedBits(before.post_effects, s);
        for (std::size_t i = 0; i < bits.size(); ++i)
            Expect(commands[0]["post_effects"][i]["bits"] == bits[i],
                   where + ": post-effect " + std::to_string(i) + " had bits " +
                       commands[0]["post_effects"][i]["bits"].dump() + " during the render, expected " +
                       std::to_string(bits[i]));
    }
    p.FinishClean("render.random-scenes");
    return {Status::kPassed, std::to_string(c.rounds * 2) + " random settings and scenes"};
}

Outcome HostFaults(const Context& c) {
    auto rng = Stream(c, "faults.host-operations");
    const char* faults[] = {"alloc",   "register", "resource",     "bitmap",       "string",  "container",
                            "dialog",  "dialog-resource", "store", "host-command", "node-message", "descid",
                            "copy",    "set-data"};
    // Phases: the fault hits the next operation of its kind from here on.
    const char* phases[] = {"start", "invoke", "render", "save"};
    int runs = 0;
    // 14 faults in 4 phases make 56 runs. Each has its own folder and host, so a fault that is
    // still waiting at the end cannot reach the next run.
    for (const char* fault : faults) {
        for (const char* phase : phases) {
            Folder prefs(rng);
            {
                // A run without faults stores settings that differ from a plain save, and the file
                // it leaves is the baseline for the comparison at the end.
                Probe good(c, c.plugin, prefs.path);
                good.Lines("start\ninvoke\nset 10021 on\nset 10003 6031\nset 10013 on\npress 5055\nend");
            }
            const std::string stored_before = *ReadFile(prefs.path / "prefs-1027069.json");
            Probe p(c, c.plugin, prefs.path);
            const std::string where = std::string("fail ") + fault + " at " + phase;
            const std::string ph = phase;
            if (ph == "start") p.Lines(std::string("fail ") + fault);
            p.Lines("start");
            // A fault at the start may leave no command registered, and one at invoke may leave no
            // dialog. Both are acceptable here, so the later steps run only as far as the module
            // got.
            if (p.host->FindCommand(kKestrel) != nullptr) {
                if (ph == "invoke") p.Lines(std::string("fail ") + fault);
                p.Lines("invoke");
                if (p.Dialog()) {
                    const auto before = p.host->Document();
                    if (ph == "render") p.Lines(std::string("fail ") + fault);
                    p.Press(10032);
                    Expect(Host::SceneToJson(*p.host->Document()) == Host::SceneToJson(*before),
                           where + ": the scene changed");
                    // Armed only after the render, so the fault meets the save. One armed earlier
                    // that the render did not use up is still waiting when 5055 is pressed.
                    if (ph == "save") p.Lines(std::string("fail ") + fault);
                    p.Press(5055);
                }
            }
            for (const auto& e : p.Events("entry"))
                Expect(e["answer"].is_number_integer(), where + ": an entry answer is not an integer");
            const std::string f = fault;
            const auto console = p.log.Named("console");
            // Compares the whole text, so changing a message in the plug-in means changing it here
            // too.
            auto said = [&](const std::string& text) {
                for (const auto& e : console)
                    if (e["text"] == text) return true;
                return false;
            };
            if (ph == "start" && (f == "alloc" || f == "register"))
                Expect(said("Corvane Software: Failed to register Kestrel"), where + ": no failure line");
            if (ph == "start" && f == "resource") Expect(said("Kestrel: failed to load resource file."), where);
            // A render whose copy or set-data failed renders nothing and says
            // so; the scene is back as it was (checked above).
            if ((f == "copy" || f == "set-data") && ph != "save") {
                // Holds for faults armed at start, invoke or render, since they wait for the
                // render's copy or set-data. The save phase is exempt because its render ran
                // before the fault was armed.
                Expect(p.Events("host-command").empty(), where + ": the render started all the same");
                Expect(said(f == "copy" ? "Kestrel: could not copy the render settings; nothing was rendered."
                                        : "Kestrel: could not apply the overrides to the render settings; nothing "
                                          "was rendered."),
                       where + ": no console line");
            }
            // The render phase counts too: a store fault armed before the render is still pending
            // when the save comes, so the box must appear there as well.
            if (f == "store" && (ph == "save" || ph == "render")) {
                bool boxed = false;
                for (const auto& b : p.Events("message-box"))
                    boxed = boxed || b["text"] == "Kestrel: failed to save the plugin preferences correctly.";
                Expect(boxed, where + ": no message box for the refused store");
            }
            p.FinishClean(where);
            const auto stored_after = ReadFile(prefs.path / "prefs-1027069.json");
            Expect(stored_after.has_value(), where + ": the stored preferences are gone");
            // Only store faults must leave the file identical. In other runs the save may succeed
            // and rewrite it, so for them it need only exist, which is tested first because the
            // value is dereferenced here.
            Expect(*stored_after == stored_before || f != "store", where + ": the stored preferences changed");
            ++runs;
        }
    }
    return {Status::kPassed, std::to_string(runs) + " fault runs: every host operation that can fail, in each phase"};
}

// Copies the plug-in folder and damages one resource file.
Outcome DamagedResources(const Context& c) {
    auto rng = Stream(c, "resources.damaged");
    const fs::path source = c.plugin.parent_path();
    const char* files[] = {"res/c4d_symbols.h", "res/strings_en-US/c4d_strings.str", "res/dialogs/dlg_kestrel.res",
                           "res/strings_en-US/dialogs/dlg_kestrel.str", "res/kestrel.tif"};
    int runs = 0;
    for (const char* file : files) {
        for (const char* mode : {"missing", "empty", "truncated", "garbled"}) {
            // Missing and empty have one outcome each, while truncated and garbled are random and
            // get three tries. That is 8 runs per file, 40 in all.
            for (int r = 0; r < (std::string(mode) == "truncated" || std::string(mode) == "garbled" ? 3 : 1); ++r) {
                Folder dir(rng);
                fs::copy(source, dir.path / "kestrel", fs::copy_options::recursive);
                const fs::path target = dir.path / "kestrel" / file;
                std::string content = *ReadFile(target);
                const std::string m = mode;
                if (m == "missing") {
                    fs::remove(target);
                } else {
                    if (m == "empty") content.clear();
                    // The upper end is the full size, so the result can be anything from an empty
                    // file to an undamaged one; the expectations below hold for both.
                    if (m == "truncated") content.resize(static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(content.size()))));
                    if (m == "garbled")
                        for (int i = 0; i < 8 && !content.empty(); ++i)
                            content[static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(content.size()) - 1))] =
                                static_cast<char>(Pick(rng, 0, 255));
                    // Binary mode writes the bytes as they are, and the temporary stream closes at
                    // the end of the statement, so the file is complete before the module is
                    // loaded.
                    std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
                }
                const std::string where = std::string(file) + " " + mode;
                // Loads the copy of the module and not the original, so that it runs beside the
                // damaged resources.
                Probe p(c, dir.path / "kestrel" / c.plugin.filename());
                p.Lines("start");
                const auto entries = p.Events("entry");
                Expect(!entries.empty() && entries.back()["action"] == 2 && entries.back()["answer"] == 1,
                       where + ": the plug-in did not start");
                p.Lines("invoke");
                const auto layouts = p.Events("layout");
                bool said = false;
                for (const auto& e : p.Events("console")) said = said || e["text"] == "Kestrel: could not load the resource file.";
                // Damage may still leave a usable layout, so either outcome passes, but a layout
                // that failed must have its console line.
                Expect(!layouts.empty() && (layouts[0]["answer"] == true || said),
                       where + ": the layout failed without its message");
                if (p.Dialog()) p.Press(10032);
                p.FinishClean(where);
                ++runs;
            }
        }
    }
    return {Status::kPassed, std::to_string(runs) + " damaged resource folders"};
}

Outcome DamagedFiles(const Context& c) {
    auto rng = Stream(c, "files.damaged");
    int runs = 0;
    // Even rounds truncate and odd rounds garble, so four rounds give each kind of damage at least
    // two tries.
    for (int r = 0; r < std::max(4, c.rounds); ++r) {
        Folder prefs(rng);
        {
            Probe good(c, c.plugin, prefs.path);
            good.Lines("start\ninvoke\nset 10006 on\npress 5055\nend");
        }
        const fs::path file = prefs.path / "prefs-1027069.json";
        std::string content = *ReadFile(file);
        // A store that fails leaves the last good file as it was.
        {
            Probe p(c, c.plugin, prefs.path);
            p.Lines("start\ninvoke\nset 10021 on\nfail store\npress 5055");
            p.FinishClean("refused store");
        }
        // Read after the probe's block, so writes made while the module ends are covered too.
        Expect(*ReadFile(file) == content, "a refused store changed the stored preferences");
        // Damage it: the host reports it once, keeps it aside and starts without it.
        if (r % 2 == 0) {
            // At most size - 1 bytes remain, so at least one is cut off each time.
            content.resize(static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(content.size()) - 1)));
        } else {
            for (int i = 0; i < 4; ++i)
                content[static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(content.size()) - 1))] =
                    static_cast<char>(Pick(rng, 0, 255));
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        Probe p(c, c.plugin, prefs.path);
        // Read before any session line: the host loads the preferences while it is being built, so
        // a damaged file is already reported by now.
        const auto damaged = p.Events("prefs-error");
        if (damaged.empty()) {
            // Garbling can leave valid JSON with the same meaning; that is no damage.
            p.FinishClean("harmless change");
            // Skips the counter and the scene part, so the number in the details covers only
            // rounds in which damage was reported.
            continue;
        }
        Expect(damaged.size() == 1, "the damaged file was reported more than once");
        Expect(fs::exists(prefs.path / "prefs-1027069.json.damaged"), "the damaged file was not kept aside");
        p.Lines("start\ninvoke");
        p.FinishClean("start with a damaged preference file");
        // Scene files: the same damage is a clear error, never a crash.
        const std::string scene = Host::SceneToJson(RandomScene(rng)).dump();
        // Cuts at least the last character, without which a JSON object is incomplete, so the
        // parser has to refuse it.
        std::string broken = scene.substr(0, static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(scene.size()) - 1)));
        std::string error;
        Expect(!ParseScene(broken, error) || broken == scene, "a truncated scene file was accepted");
        // Relies on the call above having filled error, so the two tests must stay in this order.
        Expect(broken == scene || !error.empty(), "a damaged scene file gave no message");
        ++runs;
    }
    return {Status::kPassed, std::to_string(runs) + " damaged preference and scene files"};
}

}  // namespace

// Built once on the first call and kept until the program ends, so references into it stay valid.
// The names match the strings that the checks pass to Stream; changing a string there changes the
// random sequence a given seed produces.
const std::vector<Check>& Registry() {
    static const std::vector<Check> checks = {
        {"lifecycle.cycles", "a load, start, end and unload cycle leaves memory or host objects unfreed", 60,
         LifecycleCycles},
        {"entry.table", "the entry answers an action or message other than its table says, or acts on it", 30,
         EntryTable},
        {"dialog.open-close", "opening, closing or rebuilding the dialog doubles entries or menus or loses values", 60,
         DialogOpenClose},
        {"dialog.random-gadgets",
         "the record does not follow the gadgets, the enabling rules break, or saved values do not come back", 90,
         RandomGadgets},
        {"render.random-scenes",
         "a render leaves the scene changed, touches bits other than 4, or sees other overrides than the settings "
         "call for",
         90, RandomScenes},
        {"faults.host-operations",
         "a failing host operation crashes or leaks, damages the scene or the stored preferences, or goes unreported",
         180, HostFaults},
        {"resources.damaged", "a missing, empty, truncated or garbled resource file crashes or stops the plug-in", 180,
         DamagedResources},
        {"files.damaged", "damaged preference or scene files crash the host or lose the last good preferences", 90,
         DamagedFiles},
    };
    return checks;
}

}  // namespace khost::validate
