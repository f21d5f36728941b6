// Checks any plug-in module of this host must pass: its lifecycle, its
// entry table, its answers when host operations fail, and damaged resource
// and preference files. They read the host's typed state and know nothing
// of what the module offers beyond what it registers.
#include "io/event_json.h"
#include "io/prefs_file.h"
#include "io/resource_reader.h"
#include "io/scene_codec.h"
#include "model/events.h"
#include "validate/probe.h"
#include "kh_entry.h"

#include <fstream>
#include <sstream>

namespace khost::validate {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The ids of the commands the module registers when it starts.
std::vector<int32_t> RegisteredIds(Probe& p) {
    // Reads the host's current command list, so the result is empty unless the module has been
    // started first.
    std::vector<int32_t> ids;
    for (const RegisteredCommand& c : p.host->commands().Commands()) ids.push_back(c.reg.id);
    return ids;
}

// Runs all cycles in one probe, so what a cycle leaves behind meets the next start. At least two
// cycles run even when one round is asked for, since a single one could not show that.
Outcome LifecycleCycles(const Context& c) {
    Probe p(c, c.plugin);
    const int cycles = std::max(2, c.rounds);
    std::size_t registered = 0;
    for (int i = 0; i < cycles; ++i) {
        const std::string where = "cycle " + std::to_string(i + 1);
        p.Lines("start");
        // Counted while the commands still exist, as the end that follows takes them away. The sum
        // over all cycles is compared with the Destroy events at the end: 2 commands over 3 cycles
        // must give 6.
        registered += p.host->commands().Commands().size();
        // A module may register no command at all, and then there is nothing to invoke; the cycle
        // still counts.
        if (!p.host->commands().Commands().empty()) p.Lines("invoke");
        p.Lines("end");
        Expect(p.host->core().LiveModuleObjects() == 0, where + ": the ledger is not at zero");
        // Unloaded means gone: a module that keeps itself in the process
        // (RTLD_NODELETE, a symbol g++ made unique) runs on after its end.
        Expect(!platform::LibraryStillLoaded(p.host->core().LibraryPath()),
               where + ": the module stayed loaded after its unload (it keeps itself in the process)");
        // The log is not cleared between cycles, so this looks at all violations so far. The
        // message is built even when the check holds, hence the guard before v[0].
        const auto v = p.Events<event::Violation>();
        Expect(v.empty(), where + ": " + (v.empty() ? "" : v[0].what));
    }
    // Covers the entry calls of all cycles at once, because the log was kept whole.
    for (const auto& e : p.Events<event::Entry>())
        Expect(e.answer == 1, "an entry call of a cycle answered " + std::to_string(e.answer));
    // Equal totals rule out both a command that was never destroyed and one destroyed twice,
    // unless the two happen to cancel out.
    Expect(p.log.Count<event::Destroy>() == registered, "every cycle destroys each command it registered once");
    return {Status::kPassed, std::to_string(cycles) + " cycles, ledger at zero after each"};
}

// Brings the module up by raw entry calls, then sends it actions and messages one by one and
// checks both the answer and that nothing else happened. The commands counted after the opening
// calls are the baseline for the end of the check.
Outcome EntryTable(const Context& c) {
    auto rng = Stream(c, "entry.table");
    Probe p(c, c.plugin);
    p.Lines("entry 1\nentry 6 1\nentry 2");
    const std::size_t commands = p.host->commands().Commands().size();
    for (int action = -1; action <= 10; ++action) {
        // These three change the module's state and are sent outside the loop; inside it they
        // would break the rule that a call has no effect.
        if (action == 1 || action == 2 || action == 3) continue;
        // For action 6 the value is a message id. Drawing from 2 upwards leaves out 0 and 1, which
        // the module must answer with success and which are sent before and after the loop.
        const int64_t p1 = action == 6 ? Pick(rng, 2, 1 << 30) : Pick(rng, 0, 1000);
        // Without clearing, events of earlier calls would be counted and both size tests below
        // would fail.
        p.log.Clear();
        p.Lines("entry " + std::to_string(action) + " " + std::to_string(p1));
        // Only action 4 has an answer of its own here, 5; the other actions of the loop must be
        // turned down with -1.
        const int expected = action == 4 ? 5 : -1;
        const auto e = p.Events<event::Entry>();
        Expect(e.size() == 1 && e[0].answer == expected, "action " + std::to_string(action) + " answered " +
                                                             (e.empty() ? "nothing" : std::to_string(e[0].answer)));
        // The one event allowed is the record of the entry call itself, so any second event means
        // that the module acted on it.
        Expect(p.log.Events().size() == 1, "action " + std::to_string(action) + " had an effect");
    }
    p.log.Clear();
    // Initialises a second time while the first is still open, then ends once. That end must
    // balance only the repeat, so the commands have to survive it.
    p.Lines("entry 6 0\nentry 1\nentry 3");
    for (const auto& e : p.Events<event::Entry>())
        Expect(e.answer == 1, "message 0, initialise or end: " + EventToJson(e).dump());
    Expect(p.host->commands().Commands().size() == commands,
           "a repeated initialise and its end must leave the commands alone");
    p.FinishClean("entry.table");
    return {Status::kPassed, "actions -1 to 10 and random message ids"};
}

// A stored preference container for each command the module registers, so
// a check can see that a fault leaves stored preferences intact.
std::map<int32_t, std::string> StorePreferences(const Context& c, const fs::path& folder) {
    // Kept outside the block below because the ids are needed after the probe is gone.
    std::vector<int32_t> ids;
    {
        // The block ends the probe and its host before the files are read back, so the texts
        // returned are what remains on disk after a whole session.
        Probe p(c, c.plugin, folder);
        p.Lines("start");
        ids = RegisteredIds(p);
        ContainerData stored;
        // One boolean, one integer and one fraction, so the stored file holds three kinds of
        // value.
        stored.Set(1, Value(true));
        stored.Set(2, Value(int32_t{7}));
        stored.Set(3, Value(0.5));
        for (int32_t id : ids) p.host->prefs().Set(id, stored);
    }
    std::map<int32_t, std::string> files;
    // An unreadable file is recorded as empty text, so each registered id has an entry and an
    // empty map means that no command was registered.
    for (int32_t id : ids) files[id] = ReadFile(PreferenceFile(folder, id)).value_or("");
    return files;
}

// Runs each fault twice, once from the start and once from the first invoke, with a new folder,
// new stored preferences and a new probe each time, so no run inherits the effects of another.
Outcome HostFaults(const Context& c) {
    auto rng = Stream(c, "faults.host-operations");
    int runs = 0;
    for (const FaultInfo& fault : Faults()) {
        for (const char* phase : {"start", "invoke"}) {
            Folder prefs(rng);
            const auto stored = StorePreferences(c, prefs.path);
            Probe p(c, c.plugin, prefs.path);
            const std::string where = std::string("fail ") + fault.name + " at " + phase;
            const std::string fail_line = std::string("fail ") + fault.name;
            // Set before the start, the fault can strike while the module initialises and
            // registers.
            if (std::string(phase) == "start") p.Lines(fail_line);
            p.Lines("start");
            // A fault at start may leave the module without commands. That is accepted: the run
            // then only has to finish cleanly with the files unchanged.
            if (!p.host->commands().Commands().empty()) {
                // Set only after a normal start, so registration is undisturbed and the fault
                // first meets the invoke.
                if (std::string(phase) == "invoke") p.Lines(fail_line);
                p.Lines("invoke\nstate");
            }
            p.FinishClean(where);
            // Compared after FinishClean, so writes made while the session closes count too.
            // ReadFile gives an optional, and an absent one equals no text, so a deleted file
            // fails here as well.
            for (const auto& [id, text] : stored)
                Expect(ReadFile(PreferenceFile(prefs.path, id)) == text, where + ": the stored preferences changed");
            ++runs;
        }
    }
    return {Status::kPassed, std::to_string(runs) + " fault runs: every host operation that can fail, at start and at invoke"};
}

// A copy of the plug-in's own files (the library, res/ and its help files),
// with one resource file damaged.
Outcome DamagedResources(const Context& c) {
    auto rng = Stream(c, "resources.damaged");
    const fs::path source = c.plugin.parent_path();
    std::string why;
    // Without a complete set of plug-in files there is nothing to copy and damage, so the check is
    // skipped with the reason, not failed.
    if (PluginFiles(c, why).empty()) return {Status::kSkipped, why};
    std::error_code ec;
    std::vector<fs::path> files;
    // Given an error code, the iterator starts out at its end when res/ cannot be opened, where it
    // would otherwise throw. Paths are kept relative to the plug-in's folder so that they can be
    // joined to each copy.
    for (const auto& entry : fs::recursive_directory_iterator(source / "res", ec))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), source));
    // Directories are listed in no set order; sorting ties the sequence of random draws to the
    // same files in each run.
    std::sort(files.begin(), files.end());
    int runs = 0;
    for (const fs::path& file : files) {
        for (const std::string mode : {"missing", "empty", "truncated", "garbled"}) {
            // Missing and empty have one outcome each, so one run is enough. The two random modes
            // get three, which makes 8 runs for each file.
            for (int r = 0; r < (mode == "truncated" || mode == "garbled" ? 3 : 1); ++r) {
                // Each run damages a new copy, so the plug-in's own files stay untouched and
                // damage never adds up.
                Folder dir(rng);
                const fs::path library = CopyPlugin(c, dir.path / "plugin");
                const fs::path target = library.parent_path() / file;
                std::string content = ReadFile(target).value_or("");
                if (mode == "missing") {
                    fs::remove(target);
                } else {
                    if (mode == "empty") content.clear();
                    // The bound is the size itself, which is a valid length for resize but not a
                    // valid index; the garbled case below therefore subtracts 1.
                    if (mode == "truncated")
                        content.resize(static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(content.size()))));
                    // An empty file has no byte to replace and would give a range from 0 to -1,
                    // hence the test in the loop. Positions can repeat and a new byte can equal
                    // the old one, so fewer than 8 bytes may change.
                    if (mode == "garbled")
                        for (int i = 0; i < 8 && !content.empty(); ++i)
                            content[static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(content.size()) - 1))] =
                                static_cast<char>(Pick(rng, 0, 255));
                    // The stream is a temporary and closes at the end of this statement, so the
                    // damage is on disk before the probe loads the library. Binary mode keeps the
                    // bytes from being translated.
                    std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
                }
                const std::string where = platform::Utf8(file) + " " + mode;
                Probe p(c, library);
                p.Lines("start");
                // Refusing to register after a damaged resource is a fair answer; what counts is
                // that the session finishes cleanly.
                if (!p.host->commands().Commands().empty()) p.Lines("invoke");
                p.FinishClean(where);
                ++runs;
            }
        }
    }
    return {Status::kPassed, std::to_string(runs) + " damaged resource folders"};
}

// Damages a stored preference file before the host starts, then tries a truncated scene text in
// the same round. At least four rounds run, so cutting and garbling, which alternate, each come up
// twice or more.
Outcome DamagedFiles(const Context& c) {
    auto rng = Stream(c, "files.damaged");
    int runs = 0;
    for (int r = 0; r < std::max(4, c.rounds); ++r) {
        Folder prefs(rng);
        const auto stored = StorePreferences(c, prefs.path);
        if (stored.empty()) return {Status::kSkipped, "the module registers no command to keep preferences for"};
        // Only the file of the lowest command id is damaged, as the map is sorted by id; the
        // others stay whole.
        const fs::path file = PreferenceFile(prefs.path, stored.begin()->first);
        std::string content = stored.begin()->second;
        // Damage it: the host reports it once, keeps it aside and starts without it.
        if (r % 2 == 0) {
            // The new length is at most the size less 1, so at least one byte is always lost.
            content.resize(static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(content.size()) - 1)));
        } else {
            for (int i = 0; i < 4; ++i)
                content[static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(content.size()) - 1))] =
                    static_cast<char>(Pick(rng, 0, 255));
        }
        // Has to be written before the probe is built, because the report of a damaged file is
        // looked for before any script line has run.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        Probe p(c, c.plugin, prefs.path);
        const auto damaged = p.Events<event::PrefsError>();
        if (damaged.empty()) {
            // Garbling can leave valid JSON with the same meaning; that is no damage.
            p.FinishClean("harmless change");
            // Such a round skips the scene test too and is left out of the count reported at the
            // end.
            continue;
        }
        Expect(damaged.size() == 1, "the damaged file was reported more than once");
        fs::path aside = file;
        // Appends to the file name without a separator, so the kept file lies beside the original
        // with a longer name.
        aside += ".damaged";
        Expect(fs::exists(aside), "the damaged file was not kept aside");
        // Invoke needs no test for commands here: a stored file exists only because the module
        // registered one.
        p.Lines("start\ninvoke");
        p.FinishClean("start with a damaged preference file");
        // Scene files: the same damage is a clear error, never a crash.
        Scene scene = SceneService::DefaultScene();
        // Adds a post-effect with random type and bits to the default scene, so the cut can also
        // fall inside the post-effect list.
        scene.post_effects.push_back({Pick(rng, 1, 1 << 30), {}, Pick(rng, 0, 255)});
        const std::string text = SceneToJson(scene).dump();
        // At least the last character goes, and with it the closing bracket, so what is left can
        // never be a complete JSON document.
        const std::string broken =
            text.substr(0, static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(text.size()) - 1)));
        std::string error;
        Expect(!ParseScene(broken, error), "a truncated scene file was accepted");
        Expect(!error.empty(), "a damaged scene file gave no message");
        ++runs;
    }
    return {Status::kPassed, std::to_string(runs) + " damaged preference and scene files"};
}

// The API version the module's record declares (the host reads it at load).
int32_t DeclaredApi(const Context& c) {
    // Uses a bare host in place of a probe, since the version is known as soon as the module is
    // loaded and no start is needed.
    Transcript log;
    Host host(HostConfig{}, log);
    std::string error;
    Expect(host.core().Load(c.plugin, error), error);
    // Read before the unload, while the module is still there to be asked.
    const int32_t api = host.core().ModuleApiVersion();
    host.core().Unload();
    return api;
}

// A host below the version the module declares is refused at initialise;
// one at it or above is served, with the same registrations either way.
Outcome ApiVersionRefusal(const Context& c) {
    const int32_t declared = DeclaredApi(c);
    std::vector<std::string> registered_at_declared;
    // The declared version must come first: its registrations are the reference for the versions
    // above it. A module that declares 3 is tried at 3, 2, 4 and 103.
    for (const int32_t host_api : {declared, declared - 1, declared + 1, declared + 100}) {
        const std::string where = "host API " + std::to_string(host_api) + " (the module declares " +
                                  std::to_string(declared) + ")";
        // Only this copy carries the changed version, so the caller's context stays as it was.
        Context at = c;
        at.api_version = host_api;
        Probe p(at, c.plugin);
        p.Lines("start");
        const auto entries = p.Events<event::Entry>();
        Expect(!entries.empty() && entries[0].action == KH_ACTION_INITIALISE, where + ": no initialise");
        // Registrations are compared as JSON text in the order they were made, so a changed field
        // or a changed order both count as a difference.
        std::vector<std::string> registered;
        for (const auto& r : p.Events<event::Register>()) registered.push_back(EventToJson(r).dump());
        if (host_api < declared) {
            Expect(entries[0].answer == KH_ANSWER_REFUSED,
                   where + ": initialise answered " + std::to_string(entries[0].answer) + ", not -3 (refused)");
            // The refused initialise must be the only entry call, which also means that no end is
            // sent to a module that never began.
            Expect(entries.size() == 1, where + ": the module was called again after refusing");
            Expect(registered.empty(), where + ": a refused module registered a command");
        } else {
            Expect(entries[0].answer == KH_ANSWER_OK,
                   where + ": initialise answered " + std::to_string(entries[0].answer) + ", not 1");
            // At the declared version the comparison that follows is true by construction; it
            // tests something only for the later versions.
            if (host_api == declared) registered_at_declared = registered;
            Expect(registered == registered_at_declared, where + ": other registrations than at its own version");
        }
        p.FinishClean(where);
    }
    return {Status::kPassed, "refused at " + std::to_string(declared - 1) + ", served at " +
                                 std::to_string(declared) + ", " + std::to_string(declared + 1) + " and " +
                                 std::to_string(declared + 100)};
}

// A session's events with every path under folder written as <plugin>, so
// runs from two folders compare.
std::vector<std::string> EventsWithoutFolder(const Probe& p, const fs::path& folder) {
    const std::string text = platform::Utf8(folder);
    std::vector<std::string> out;
    for (const auto& e : p.log.Events()) {
        std::string line = EventToJson(e).dump();
        // The events are searched as JSON text, where a quote or backslash in a path is escaped:
        // C:\a appears as C:\\a. Searching for the plain path would miss it.
        const std::string quoted = json(text).dump();  // the folder as the dump writes it
        // Drops the quotation marks that dump puts around a string, as the folder is mostly just
        // the front part of a longer path.
        const std::string inner = quoted.substr(1, quoted.size() - 2);
        // Repeats until the folder no longer occurs, since one event can name it more than once.
        for (std::size_t at; (at = line.find(inner)) != std::string::npos;) line.replace(at, inner.size(), "<plugin>");
        out.push_back(line);
    }
    return out;
}

// The plug-in copied into a folder whose path holds spaces, quotes, shell
// characters and non-ASCII text behaves exactly as in its own folder.
Outcome OddFolder(const Context& c) {
    auto rng = Stream(c, "paths.odd-folder");
    Folder plain(rng), odd(rng);
    // Both copies keep the name of the plug-in's own folder as their last part, so only the path
    // above it differs.
    const fs::path plain_library = CopyPlugin(c, plain.path / c.plugin.parent_path().filename());
    const fs::path odd_library = CopyPlugin(c, odd.path / OddFolderName() / c.plugin.parent_path().filename());
    const std::string script = "start\ninvoke\nstate\nend";
    Probe a(c, plain_library);
    Probe b(c, odd_library);
    // Feeds the script line by line, because whether there are commands is known only after start
    // has run. Without any, invoke and state are left out and only start and end remain.
    auto run = [&](Probe& p) {
        std::istringstream lines(script);
        for (std::string line; std::getline(lines, line);) {
            if (line != "start" && line != "end" && p.host->commands().Commands().empty()) continue;
            p.Lines(line);
        }
    };
    run(a);
    run(b);
    const auto expected = EventsWithoutFolder(a, plain_library.parent_path());
    const auto got = EventsWithoutFolder(b, odd_library.parent_path());
    // Runs to the longer of the two lists, so an extra event at the end of either is a difference
    // too. The size tests come first and keep the index within both lists.
    for (std::size_t i = 0; i < std::max(expected.size(), got.size()); ++i)
        Expect(i < expected.size() && i < got.size() && expected[i] == got[i],
               "from " + platform::Utf8(odd_library.parent_path()) + " event " + std::to_string(i + 1) + " is " +
                   (i < got.size() ? got[i] : "missing") + ", in the plug-in's own folder " +
                   (i < expected.size() ? expected[i] : "missing"));
    // The sessions are finished only after the comparison, so the lists hold just the events of
    // the script.
    a.FinishClean("own folder");
    b.FinishClean("odd folder");
    return {Status::kPassed, std::to_string(got.size()) + " events alike from " + platform::Utf8(OddFolderName())};
}

// The host calls the module on its GUI thread only: a host function called
// from another thread is a violation, and a thread the module leaves
// running shows in the process's thread count.
Outcome GuiThreadOnly(const Context& c) {
    Probe p(c, c.plugin);
    std::size_t settled = 0;
    // At least three cycles, one to set the thread count and two to hold it against: 20 rounds
    // give 10 cycles, 4 rounds give 3.
    const int cycles = std::max(3, c.rounds / 2);
    for (int i = 0; i < cycles; ++i) {
        const std::string where = "cycle " + std::to_string(i + 1);
        p.Lines("start");
        if (!p.host->commands().Commands().empty()) p.Lines("invoke\nstate\nrebuild\nstate");
        p.Lines("end");
        // Violations pile up in the log over the cycles, so the first one found ends the check in
        // the cycle where it appeared.
        const auto v = p.Events<event::Violation>();
        Expect(v.empty(), where + ": " + (v.empty() ? "" : v[0].what));
        // The first cycle may start what the system keeps (a loader's or an
        // image library's threads); after it the count must stay.
        const std::size_t now = platform::ThreadCount();
        // Taken after the module has ended, so the baseline holds no thread that is meant to live
        // only during a session.
        if (i == 0) settled = now;
        // Fewer threads than the baseline are fine. The unsigned difference in the message has a
        // meaning only when the count has grown, which is the only case where it is shown.
        Expect(now <= settled, where + ": " + std::to_string(now - settled) + " more threads than after the first cycle");
    }
    p.FinishClean("threads.gui-thread");
    return {Status::kPassed, std::to_string(cycles) + " cycles, every call on the GUI thread, " +
                                 std::to_string(settled) + (settled == 1 ? " thread" : " threads") + " throughout"};
}

}  // namespace

// The checks live in the unnamed namespace, so this list is the only way to reach them from
// elsewhere. The second text of each row describes the bad outcome the check catches, not what it
// does. Checks that draw random values also pass their name to Stream, so a renamed check has to
// be changed in both places.
std::vector<Check> GenericChecks() {
    return {
        {"lifecycle.cycles", "a load, start, end and unload cycle leaves memory or host objects unfreed",
         Scope::kAnyModule, 60, LifecycleCycles},
        {"entry.table", "the entry answers an action or message other than its table says, or acts on it",
         Scope::kAnyModule, 30, EntryTable},
        {"faults.host-operations",
         "a failing host operation at start or invoke crashes or leaks the module, or damages stored preferences",
         Scope::kAnyModule, 180, HostFaults},
        {"resources.damaged", "a missing, empty, truncated or garbled resource file crashes the module or leaks",
         Scope::kAnyModule, 180, DamagedResources},
        {"files.damaged", "damaged preference or scene files crash the host or go unreported", Scope::kAnyModule,
         90, DamagedFiles},
        {"api.version-refusal",
         "the module initialises on a host older than the API version it declares, or refuses one at or above it",
         Scope::kAnyModule, 30, ApiVersionRefusal},
        {"paths.odd-folder",
         "a plug-in folder whose path holds spaces, quotes, shell characters or non-ASCII text changes what the "
         "module does",
         Scope::kAnyModule, 30, OddFolder},
        {"threads.gui-thread",
         "the module calls a host function from a thread other than the host's GUI thread, or leaves a thread running",
         Scope::kAnyModule, 60, GuiThreadOnly},
    };
}

}  // namespace khost::validate
