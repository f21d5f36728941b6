// Benchmarks of what Kestrel adds: the override run from the Render button
// to the restore against the floor the run cannot avoid (two container
// copies, two set-data calls, the post-effect walks), module start, and the
// dialog's first open. The real library runs in the stand-in host in this
// process, with the transcript and the write journal off.
//
// `kestrel_bench --measure run|floor KEYS EFFECTS REPEAT` runs one of the two
// without Google Benchmark, for instruction counts under callgrind
// (bench/callgrind.sh): only kestrel_bench_measured is counted.
#include "host.h"
#include "io/scene_codec.h"
#include "session/session.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using khost::Host;
using khost::Scene;
using khost::Value;

constexpr int32_t kKestrel = 1027069;
const int32_t kListedTypes[] = {1021096, 300001045, 1000970, 1001400, 1001401, 1001402,
                                1001007, 1017325,   1001010, 1002008, 1001049};

// A scene with `keys` render-settings entries (the default scene's, then
// filler of all three types) and `effects` post-effects: unlisted types
// first and the eleven listed ones at the tail, so every lookup walks the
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
        const int tail = i - (effects - 11);
        const int32_t type = tail >= 0 ? kListedTypes[tail] : 2000000 + i % 50;
        s.post_effects.push_back({type, {}, i % 13 == 0 ? 4 : 0});
    }
    return s;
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

// One host with the module started and its dialog open.
struct Loaded {
    khost::Transcript transcript;
    std::unique_ptr<Host> host;
    std::unique_ptr<khost::Session> session;
    KhDialog* dialog = nullptr;

    Loaded(int keys, int effects) {
        transcript.SetKeep(false);
        host = std::make_unique<Host>(QuietConfig(), transcript);
        host->core().SetStrictCalls(false);
        session = std::make_unique<khost::Session>(*host, PluginPath());
        std::string error;
        if (!session->RunLine("start", error) || !session->RunLine("invoke", error)) {
            std::cerr << "kestrel_bench: " << error << "\n";
            std::exit(2);
        }
        dialog = host->dialogs().OpenDialogOf(kKestrel);
        host->scene().SetDocument(MakeScene(keys, effects));
    }
    ~Loaded() { session->Finish(); }

    void Render() {
        std::string error;
        host->dialogs().UserCommand(dialog, 10032, error);
    }

    // The floor: what any override run must do, through the same tables.
    void Floor() {
        const KhHostRecord& r = host->core().Record();
        const KhGeneralTable* g = r.general;
        const KhSceneTable* sc = r.scene;
        const KhContainerTable* ct = r.container;
        KhNode* rs = sc->active_render_settings(sc, g->active_document(g));
        KhContainer* kept = ct->create(ct, 0);
        KhContainer* working = ct->create(ct, 0);
        KhContainer* data = sc->node_data(sc, rs);
        ct->copy(ct, kept, data);
        ct->copy(ct, working, data);
        for (int pass = 0; pass < 2; ++pass) {
            for (int32_t type : kListedTypes) {
                for (KhNode* n = sc->first_post_effect(sc, rs); n; n = sc->next_node(sc, n))
                    if (sc->node_type(sc, n) == type) break;
            }
            sc->node_set_data(sc, rs, pass == 0 ? working : kept, KH_SET_DATA_REPLACE);
        }
        ct->free_container(ct, working);
        ct->free_container(ct, kept);
    }
};

}  // namespace

// The function callgrind counts.
extern "C" __attribute__((noinline)) void kestrel_bench_measured(Loaded* loaded, bool run, int repeat) {
    for (int i = 0; i < repeat; ++i) {
        if (run) {
            loaded->Render();
        } else {
            loaded->Floor();
        }
    }
}

namespace {

void BM_OverrideRun(benchmark::State& state) {
    Loaded l(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) l.Render();
}

void BM_Floor(benchmark::State& state) {
    Loaded l(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) l.Floor();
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
    Loaded l(50, 0);
    std::string error;
    l.host->dialogs().UserClose(l.dialog);
    for (auto _ : state) {
        l.host->commands().Execute(kKestrel);
        state.PauseTiming();
        l.host->dialogs().UserClose(l.dialog);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_OverrideRun)->Apply(Sizes)->ArgNames({"keys", "effects"});
BENCHMARK(BM_Floor)->Apply(Sizes)->ArgNames({"keys", "effects"});
BENCHMARK(BM_ModuleStart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialogFirstOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--measure") == 0) {
        const bool run = std::strcmp(argv[2], "run") == 0;
        Loaded loaded(std::atoi(argv[3]), std::atoi(argv[4]));
        kestrel_bench_measured(&loaded, run, std::atoi(argv[5]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
