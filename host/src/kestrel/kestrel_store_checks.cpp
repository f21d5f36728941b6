// The Kestrel profile's checks of stored settings and endurance: saves that
// reproduce byte for byte, thousands of renders without growth, and hosts
// sharing one preference folder.
#include "io/event_json.h"
#include "io/json_values.h"
#include "io/prefs_file.h"
#include "model/events.h"
#include "validate/differences.h"
#include "kestrel/kestrel_checks.h"
#include "kestrel/kestrel_enabling.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace khost::validate {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Switches no enabling rule governs: a user can always work them. Made on
// first use, from the profile's tables of another unit.
const std::vector<int>& FreeSwitches() {
    static const std::vector<int> free = [] {
        std::vector<int> gadgets;
        for (int g : kSwitchGadgets)
            if (KestrelEnablingRuleOf(g) == nullptr) gadgets.push_back(g);
        return gadgets;
    }();
    return free;
}

// Random settings in the open dialog, as a user would make them.
void RandomChanges(Probe& p, std::mt19937_64& rng) {
    for (int g : kChoiceGadgets) {
        const auto& entries = kEntries.at(g);
        p.Set(kKestrel, g, entries[static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(entries.size()) - 1))]);
    }
    for (int g : kSwitchGadgets) p.Set(kKestrel, g, Pick(rng, 0, 1));
}

// Save Settings, and the stored file's bytes.
std::string SaveAndRead(Probe& p, const fs::path& folder, const std::string& where) {
    p.Press(kKestrel, kSaveSettingsMenu);
    const auto stores = p.Events<event::PrefsStore>();
    Expect(!stores.empty() && stores.back().answer, where + ": Save Settings stored nothing");
    const auto text = ReadFile(PreferenceFile(folder, kKestrel));
    Expect(text.has_value(), where + ": no preference file after Save Settings");
    return *text;
}

}  // namespace

// Saved settings come back byte for byte: save, restart, save again; and
// again from a new host on the same folder.
Outcome StoredStateReproduces(const Context& c) {
    auto rng = Stream(c, "prefs.reproducible");
    const int rounds = std::max(2, c.rounds / 4);
    for (int r = 0; r < rounds; ++r) {
        const std::string where = "round " + std::to_string(r + 1);
        Folder prefs(rng);
        std::string first;
        {
            Probe p(c, c.plugin, prefs.path);
            p.Lines("start\ninvoke");
            RandomChanges(p, rng);
            first = SaveAndRead(p, prefs.path, where);
            const Settings shown = Shown(p);
            p.Lines("restart\ninvoke");
            Expect(Shown(p) == shown, where + ": the dialog after a restart shows other settings than were saved");
            Expect(SaveAndRead(p, prefs.path, where + " after a restart") == first,
                   where + ": saving again after a restart changed the file");
            p.FinishClean(where);
        }
        Probe again(c, c.plugin, prefs.path);
        again.Lines("start\ninvoke");
        Expect(SaveAndRead(again, prefs.path, where + " in a new host") == first,
               where + ": saving again in a new host changed the file");
        again.FinishClean(where + " (new host)");
    }
    return {Status::kPassed, std::to_string(rounds) + " random settings saved, restarted and saved again, identical"};
}

// Thousands of renders and dialog open-close cycles: the ledger stays where
// it was, the host's heap stays flat, and the scene comes back each time.
Outcome Soak(const Context& c) {
    const int renders = c.rounds * 500;
    const int cycles = c.rounds * 50;
    Probe p(c, c.plugin);
    p.log.SetKeep(false);  // as the program runs: nothing kept
    p.Lines("start\ninvoke");
    const Scene before = *p.host->scene().Document();
    const std::size_t held = p.host->core().LiveModuleObjects();
    KhDialog* dialog = p.host->dialogs().OpenDialogOf(kKestrel);
    int rendered = 0;  // the render commands the host saw
    p.host->scene().SetRenderHook([&](Scene&) { ++rendered; });
    auto cycle = [&] {
        Expect(p.host->dialogs().UserClose(dialog), "the dialog did not close");
        Expect(p.host->commands().Execute(kKestrel) && p.Dialog(kKestrel) != nullptr, "the dialog did not open again");
    };
    const int every = std::max(1, renders / cycles);
    auto run = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            p.Press(kKestrel, kRenderButton);
            if (i % every == every - 1) cycle();
            if (i % 500 == 499) c.Progress((i + 1) / 500, c.rounds);  // a round is 500 renders
            if (i % 100 == 99) {
                const std::string where = "after " + std::to_string(i + 1) + " renders";
                Expect(p.host->core().LiveModuleObjects() == held,
                       where + ": the module holds " + std::to_string(p.host->core().LiveModuleObjects()) +
                           " host objects, " + std::to_string(held) + " at the start");
                ExpectSameScene(before, *p.host->scene().Document(), where);
                Expect(p.host->core().ViolationCount() == 0,
                       where + ": a violation of the contract: " + p.host->core().FirstViolation());
            }
        }
    };
    // A tenth to warm up: caches and the allocator settle first.
    run(0, renders / 10);
    const std::optional<std::size_t> heap_start = platform::HeapInUse();
    run(renders / 10, renders);
    const std::optional<std::size_t> heap_end = platform::HeapInUse();
    p.host->scene().SetRenderHook(nullptr);
    Expect(rendered == renders, std::to_string(rendered) + " renders started for " + std::to_string(renders) +
                                    " presses of Render");
    const std::string done = std::to_string(renders) + " renders and " + std::to_string(cycles) + " open-close cycles";
    // A heap the system gives no figure for is said to be unmeasured: a
    // reading that cannot fail is no pass.
    if (!heap_start || !heap_end) {
        p.FinishClean("soak");
        return {Status::kWarning, done + "; the host's heap was not measured: this system gives no figure for it"};
    }
    const std::size_t allowed = std::max<std::size_t>(std::size_t{1} << 20, *heap_start / 10);
    Expect(*heap_end <= *heap_start + allowed, "the host's heap grew from " + std::to_string(*heap_start >> 10) +
                                                   " KiB to " + std::to_string(*heap_end >> 10) + " KiB");
    p.FinishClean("soak");
    return {Status::kPassed, done + "; heap " + std::to_string(*heap_start >> 10) + " KiB to " +
                                 std::to_string(*heap_end >> 10) + " KiB"};
}

// Two host processes saving into one preference folder at once, with
// restarts between (each start reads the folder): no store refused, no
// file damaged, and the file at the end is one that was stored.
Outcome SharedFolder(const Context& c) {
    auto rng = Stream(c, "prefs.shared-folder");
    Folder work(rng);
    const fs::path prefs = work.path / "prefs";
    const int saves = c.rounds * 5;
    std::vector<std::vector<std::string>> args;
    for (int h = 0; h < 2; ++h) {
        std::string script = "start\ninvoke\n";
        for (int i = 0; i < saves; ++i) {
            for (int k = 0; k < 3; ++k)
                script += "set " + std::to_string(Any(rng, FreeSwitches())) + (Pick(rng, 0, 1) ? " on\n" : " off\n");
            script += "press " + std::to_string(kSaveSettingsMenu) + "\n";
            if (i % 10 == 9) script += "restart\ninvoke\n";
        }
        script += "end\n";
        const fs::path file = work.path / ("host-" + std::to_string(h) + ".session");
        std::ofstream(file, std::ios::binary) << script;
        args.push_back({"--json", "--prefs", platform::Utf8(prefs), "--api-version", std::to_string(c.api_version),
                        "--plugin", platform::Utf8(c.plugin), platform::Utf8(file)});
    }
    const int limit_ms = static_cast<int>(120 * 1000 * c.time_scale);
    const std::vector<platform::ChildResult> results = RunHostPrograms(args, limit_ms);
    std::vector<ContainerData> stored;
    for (int h = 0; h < 2; ++h) {
        const platform::ChildResult& r = results[h];
        const std::string who = "host " + std::to_string(h + 1);
        Expect(r.started && !r.timed_out && !r.crashed && r.exit_code == 0,
               who + (r.timed_out ? " timed out" : r.crashed ? " crashed: " + r.crash
                                                             : " exited with status " + std::to_string(r.exit_code)) +
                   "\n" + r.errors);
        std::istringstream lines(r.output);
        int stores = 0;
        for (std::string line; std::getline(lines, line);) {
            const std::optional<Event> e = EventFromJson(line);
            Expect(e.has_value(), who + " wrote a line that is no event: " + line);
            Expect(!std::holds_alternative<event::PrefsError>(*e), who + " found a damaged preference file: " + line);
            Expect(!std::holds_alternative<event::Violation>(*e), who + ": " + line);
            const auto* store = std::get_if<event::PrefsStore>(&*e);
            if (store == nullptr) continue;
            ++stores;
            Expect(store->answer, who + " had a store refused: " + line);
            stored.push_back(store->values);
        }
        Expect(stores == saves, who + " stored " + std::to_string(stores) + " times, not " + std::to_string(saves));
    }
    std::string why;
    const auto text = ReadFile(PreferenceFile(prefs, kKestrel));
    Expect(text.has_value(), "no preference file at the end");
    const auto last = ParsePreferences(*text, kKestrel, why);
    Expect(last.has_value(), "the file at the end is damaged: " + why);
    Expect(std::any_of(stored.begin(), stored.end(),
                       [&](const ContainerData& s) { return s.Entries() == last->Entries(); }),
           "the file at the end is none of the stored containers");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(prefs, ec)) {
        const std::string name = platform::Utf8(entry.path().filename());
        Expect(name == "prefs.lock" || name == platform::Utf8(PreferenceFile(prefs, kKestrel).filename()),
               "left in the folder: " + name);
    }
    return {Status::kPassed, "2 hosts, " + std::to_string(saves) + " saves each with restarts; every store kept"};
}

}  // namespace khost::validate
