// Benchmarks of what Kestrel adds: the override run from the Render button
// to the restore, module start, and the dialog's first open. The real
// library runs in the stand-in host in this process, with the transcript and
// the write journal off.
//
// `kestrel_bench --measure run|start|open KEYS EFFECTS REPEAT SETTINGS` does
// one of them without Google Benchmark, for instruction counts under
// callgrind (bench/callgrind.sh): only kestrel_bench_measured is counted.
// SETTINGS is one of the stored settings below (defaults, off, node).
#include "kestrel/kestrel_facts.h"
#include "services/host.h"
#include "session/session.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using khost::ContainerData;
using khost::Host;
using khost::Scene;
using khost::Value;

constexpr int32_t kKestrel = khost::kestrel::kPluginId;
// The post-effect types Kestrel's groups keep.
const std::vector<int32_t> kListedTypes = khost::kestrel::PostEffectTypes();

// The preference key of a gadget's option.
int32_t PrefKey(int32_t gadget) { return khost::kestrel::OptionOfGadget(gadget)->pref_key; }

// A scene with `keys` render-settings entries (the default scene's, then
// filler of all three types) and `effects` post-effects: unlisted types
// first and the listed ones at the tail, so every pass walks the
// whole list at every size; some are already switched off.
Scene MakeScene(int keys, int effects) {
    Scene s = khost::SceneService::DefaultScene();
    s.post_effects.clear();
    for (int i = 0; static_cast<int>(s.render_settings.data.Size()) < keys; ++i) {
        const int32_t key = 100000 + i * 7;
        switch (i % 3) {
            case 0: s.render_settings.data.Set(key, Value(i % 2 == 0)); break;
            case 1: s.render_settings.data.Set(key, Value(int32_t{i})); break;
            default: s.render_settings.data.Set(key, Value(i * 0.5)); break;
        }
    }
    for (int i = 0; i < effects; ++i) {
        const int tail = i - (effects - static_cast<int>(kListedTypes.size()));
        const int32_t type = tail >= 0 ? kListedTypes[static_cast<std::size_t>(tail)] : 2000000 + i % 50;
        s.post_effects.push_back({type, {}, i % 13 == 0 ? 4 : 0});
    }
    return s;
}

// The stored settings a run starts from: the defaults (nothing stored),
// every switch off (every override writes, no post-effect pass), or the
// node command on (Picture Viewer with both of its switches on).
std::optional<ContainerData> StoredSettings(const std::string& name) {
    if (name == "defaults") return std::nullopt;
    ContainerData stored;
    if (name == "off") {
        for (const khost::kestrel::Option& o : khost::kestrel::Options())
            if (o.kind == khost::kestrel::Kind::kSwitch) stored.Set(o.pref_key, Value(false));
    } else if (name == "node") {
        stored.Set(PrefKey(10003), Value(int32_t{6031}));  // the Picture Viewer
        stored.Set(PrefKey(10012), Value(true));
        stored.Set(PrefKey(10013), Value(true));
    } else {
        std::cerr << "kestrel_bench: unknown settings '" << name << "' (defaults, off, node)\n";
        std::exit(2);
    }
    return stored;
}

fs::path PluginPath() {
    if (const char* p = std::getenv("KESTREL_BENCH_PLUGIN")) return p;
    return KESTREL_BENCH_PLUGIN;
}

khost::HostConfig QuietConfig() {
    khost::HostConfig c;
    c.journal = false;
    return c;
}

// One host with the module loaded.
struct Loaded {
    khost::Transcript transcript;
    std::unique_ptr<Host> host;
    std::unique_ptr<khost::Session> session;
    KhDialog* dialog = nullptr;

    explicit Loaded(const std::string& settings = "defaults") {
        transcript.SetKeep(false);
        host = std::make_unique<Host>(QuietConfig(), transcript);
        host->core().SetStrictCalls(false);
        if (auto stored = StoredSettings(settings)) host->prefs().Set(kKestrel, *stored);
        session = std::make_unique<khost::Session>(*host, PluginPath());
    }
    ~Loaded() { session->Finish(); }

    void Line(const char* line) {
        std::string error;
        if (!session->RunLine(line, error)) {
            std::cerr << "kestrel_bench: " << line << ": " << error << "\n";
            std::exit(2);
        }
    }
    // Module started, its dialog open on a scene of the given size.
    void Open(int keys, int effects) {
        Line("start");
        Line("invoke");
        dialog = host->dialogs().OpenDialogOf(kKestrel);
        host->scene().SetDocument(MakeScene(keys, effects));
    }

    void Render() {
        std::string error;
        host->dialogs().UserCommand(dialog, 10032, error);
    }
};

enum class What { kRun, kStart, kOpen };

}  // namespace

// The function callgrind counts: `repeat` renders, or one module start
// (load, initialise, plug-in message 1, start), or the first open of the
// dialog after start.
extern "C" __attribute__((noinline)) void kestrel_bench_measured(Loaded* loaded, What what, int repeat) {
    switch (what) {
        case What::kRun:
            for (int i = 0; i < repeat; ++i) loaded->Render();
            break;
        case What::kStart:
            loaded->Line("start");
            break;
        case What::kOpen:
            loaded->Line("invoke");
            break;
    }
}

namespace {

int Measure(const char* what, int keys, int effects, int repeat, const std::string& settings) {
    Loaded loaded(settings);
    if (std::strcmp(what, "run") == 0) {
        loaded.Open(keys, effects);
        loaded.Render();  // one unmeasured run first: each measured one is one more press
        kestrel_bench_measured(&loaded, What::kRun, repeat);
    } else if (std::strcmp(what, "start") == 0) {
        kestrel_bench_measured(&loaded, What::kStart, 1);
    } else if (std::strcmp(what, "open") == 0 || std::strcmp(what, "reopen") == 0) {
        loaded.Line("start");
        loaded.host->scene().SetDocument(MakeScene(keys, effects));
        // A window built again after it was closed: the layout runs anew.
        if (std::strcmp(what, "reopen") == 0) {
            loaded.Line("invoke");
            loaded.Line("close");
        }
        kestrel_bench_measured(&loaded, What::kOpen, 1);
    } else {
        std::cerr << "kestrel_bench: --measure run|start|open|reopen KEYS EFFECTS REPEAT SETTINGS\n";
        return 2;
    }
    return 0;
}

void BM_OverrideRun(benchmark::State& state) {
    Loaded l;
    l.Open(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) l.Render();
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int keys : {50, 500, 5000, 50000}) b->Args({keys, 20});
    for (int effects : {0, 200, 2000}) b->Args({500, effects});
}

void BM_ModuleStart(benchmark::State& state) {
    for (auto _ : state) {
        khost::Transcript t;
        t.SetKeep(false);
        Host host(QuietConfig(), t);
        std::string error;
        if (!host.core().Load(PluginPath(), error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        host.core().Initialise();
        host.core().SendMessage(1);
        benchmark::DoNotOptimize(host.core().Start());
        state.PauseTiming();
        host.QuitModule();
        state.ResumeTiming();
    }
}

void BM_DialogFirstOpen(benchmark::State& state) {
    Loaded l;
    l.Open(50, 0);
    l.host->dialogs().UserClose(l.dialog);
    for (auto _ : state) {
        l.host->commands().Execute(kKestrel);
        state.PauseTiming();
        l.host->dialogs().UserClose(l.dialog);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_OverrideRun)->Apply(Sizes)->ArgNames({"keys", "effects"});
BENCHMARK(BM_ModuleStart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialogFirstOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--measure") == 0)
        return Measure(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
