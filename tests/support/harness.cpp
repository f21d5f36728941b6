/*
 * Picks the plug-in libraries to test and drives one in a host, with script lines as input and
 * recorded events as output. A HostRun hands its transcript to the host and the host to the
 * session; tests then send lines through the session and read the transcript. Temporary folders
 * and plug-in copies give a test files of its own to change. The expected totals are counted from
 * the host's table of options, so they follow that table.
 */
#include "harness.h"

#include "kestrel/kestrel_facts.h"
#include "kestrel/kestrel_vocabulary.h"
#include "model/events_module.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

namespace ktest {

namespace fs = std::filesystem;

namespace {

// The suites drive Kestrel: the host's layers take its words, as the
// program hands them down.
const bool kKestrelWords = (khost::UsePluginWords(khost::kestrel::KestrelVocabulary()), true);

// The API version each deliverable is built for.
int32_t DeliverableApi(const std::string& name) {
    // The name must match exactly, case included; 0 means that it is no known deliverable, which
    // Variants() relies on.
    if (name == "kestrel") return KESTREL_TEST_API_kestrel;
    if (name == "KestrelR2025") return KESTREL_TEST_API_KestrelR2025;
    return 0;
}

}  // namespace

std::size_t InputGadgetCount() { return khost::kestrel::Options().size(); }

std::size_t SwitchCount() {
    std::size_t n = 0;
    // The comparison adds 1 when true and 0 when false.
    for (const khost::kestrel::Option& o : khost::kestrel::Options()) n += o.kind == khost::kestrel::Kind::kSwitch;
    return n;
}

std::size_t StoredKeyCount() {
    std::size_t n = 0;
    // A key of 0 marks an option that is not stored.
    for (const khost::kestrel::Option& o : khost::kestrel::Options()) n += o.pref_key != 0;
    return n;
}

std::vector<int32_t> ChoiceKeys() {
    std::vector<int32_t> keys;
    for (const khost::kestrel::Option& o : khost::kestrel::Options())
        if (o.kind == khost::kestrel::Kind::kChoice) keys.push_back(o.pref_key);
    return keys;
}

std::vector<Variant> Variants() {
    // KESTREL_TEST_PLUGIN runs the suites on one given library instead of
    // the ones built here (the macOS build gives its shipped file to the
    // arm64 host's tests): a deliverable's, known by its file's stem.
    if (const char* given = std::getenv("KESTREL_TEST_PLUGIN"); given != nullptr && *given != 0) {
        // An empty variable counts as unset. The stem drops the folder and the last extension, so
        // "out/KestrelR2025.so" gives "KestrelR2025".
        const fs::path library = khost::platform::PathFromUtf8(given);
        const std::string name = khost::platform::Utf8(library.stem());
        if (DeliverableApi(name) == 0) {
            std::fprintf(stderr, "KESTREL_TEST_PLUGIN: %s is neither kestrel's library nor KestrelR2025's\n", given);
            // Ends the whole program, so that a wrong name cannot pass for a run on the built
            // libraries.
            std::exit(2);
        }
        return {{name, library, DeliverableApi(name)}};
    }
    // Each library is listed only if the build defined its path, so the list may hold one, both or
    // none.
    std::vector<Variant> v;
#ifdef KESTREL_TEST_PLUGIN_kestrel
    v.push_back({"kestrel", khost::platform::PathFromUtf8(KESTREL_TEST_PLUGIN_kestrel), KESTREL_TEST_API_kestrel});
#endif
#ifdef KESTREL_TEST_PLUGIN_KestrelR2025
    v.push_back({"KestrelR2025", khost::platform::PathFromUtf8(KESTREL_TEST_PLUGIN_KestrelR2025),
                 KESTREL_TEST_API_KestrelR2025});
#endif
    return v;
}

std::string VariantName(const testing::TestParamInfo<Variant>& info) { return info.param.name; }

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() /
                     ("kestrel-test-" + std::to_string(rd()) + "-" + std::to_string(stamp) + "-" +
                      std::to_string(counter++));
        std::error_code ec;
        // Creating a folder that already exists answers false, so a taken name leads to another
        // attempt and the folder kept is always a new one.
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The form with an error code reports a failed removal there instead of throwing, which a
    // destructor must not do.
    fs::remove_all(path_, ec);
}

std::string FolderText(const fs::path& library) {
    // Made absolute first, because a bare file name has no parent folder to give.
    return khost::platform::Utf8(fs::absolute(library).parent_path());
}

fs::path CopyPlugin(const Variant& v, const fs::path& into, bool with_resources) {
    const fs::path from = v.library.parent_path();
    fs::create_directories(into);
    fs::copy_file(v.library, into / v.library.filename(), fs::copy_options::overwrite_existing);
    // Only the library's copy may overwrite; a res folder whose files are already there makes this
    // throw, so each copy needs a fresh folder.
    if (with_resources) fs::copy(from / "res", into / "res", fs::copy_options::recursive);
    std::error_code ec;
    if (fs::exists(from / "Kestrel.pdf", ec)) fs::copy_file(from / "Kestrel.pdf", into / "Kestrel.pdf");
    return into / v.library.filename();
}

HostRun::HostRun(fs::path library, khost::HostConfig config) {
    // The order matters: the host takes the transcript and the session takes the host. The members
    // are declared in that order, so they are destroyed the other way round.
    host_ = std::make_unique<khost::Host>(std::move(config), transcript_);
    session_ = std::make_unique<khost::Session>(*host_, std::move(library));
}

HostRun::~HostRun() {
    // This also runs after FinishAndViolations(), so Finish has to bear a second call.
    session_->Finish();
}

void HostRun::Lines(const std::string& script) {
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        std::string error;
        if (!session_->RunLine(line, error)) {
            // Marks the test as failed without ending it: the rest of this script is dropped, but
            // the test's next statement still runs.
            ADD_FAILURE() << "session line '" << line << "' failed: " << error;
            return;
        }
    }
}

bool HostRun::Line(const std::string& line, std::string* error) {
    std::string e;
    const bool ok = session_->RunLine(line, e);
    // Written on success as well, so a text from an earlier call does not linger.
    if (error) *error = e;
    return ok;
}

std::vector<std::string> HostRun::Console() const {
    std::vector<std::string> out;
    for (const auto& e : transcript_.All<khost::event::Console>()) out.push_back(e.text);
    return out;
}

std::vector<khost::event::Violation> HostRun::FinishAndViolations() {
    // Ending comes first, so that violations recorded while the module shuts down are in the
    // answer too.
    session_->Finish();
    return transcript_.All<khost::event::Violation>();
}

}  // namespace ktest
