#include "validate/child.h"

#include "core/module_watch.h"
#include "validate/probe.h"
#include "validate/report.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

#ifndef _WIN32
// The sanitizers' leak check, when the program is built with one: the child
// ends without exit handlers, so it asks for the check itself.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));
#endif

namespace khost::validate {

using nlohmann::json;

namespace {

// The frames of the channel, one a line: "call WHAT[ ARG]", "return" and,
// last, "result JSON".
constexpr std::string_view kCallFrame = "call ";
constexpr std::string_view kReturnFrame = "return";
constexpr std::string_view kResultFrame = "result ";

// The exit status of a child whose crash was put in words as its result.
constexpr int kCrashReported = 70;

// Set once a result is on its way: a crash after it adds none.
std::atomic<bool> g_result_sent{false};

// The outermost calls into the module, told to the parent as they begin and
// return, so a call that never returns can be named.
class ChannelTracer : public ModuleCallTracer {
public:
    void Entered(const char* what, int32_t arg, bool has_arg) override {
        char line[256];
        FixedText t{line, sizeof line - 1};
        t << kCallFrame.data() << what;
        if (has_arg) t << " " << arg;
        t << "\n";
        platform::WriteChannel(line, t.used);
    }
    void Returned() override { platform::WriteChannel("return\n", kReturnFrame.size() + 1); }
};

// A crash the host can put in words goes to the parent as the result. Runs
// in the crash handler: no allocation.
int ReportCrashToParent(const platform::Crash& crash, char* report, std::size_t size) {
    char what[1536];
    const std::size_t n = ModuleWatch::DescribeCrash(crash, what, sizeof what - 1);
    if (n == 0) return 0;
    what[n] = '\0';
    if (!g_result_sent.exchange(true)) {
        char frame[3300];
        FixedText t{frame, sizeof frame - 1};
        t << kResultFrame.data() << "{\"status\":\"crashed\",\"details\":\"";
        t.Json(what) << "\"}\n";
        platform::WriteChannel(frame, t.used);
    }
    (void)report;  // the parent has it as the result: standard error needs it not
    (void)size;
    return kCrashReported;
}

void SendResult(const Outcome& out) {
    if (g_result_sent.exchange(true)) return;
    const std::string frame =
        std::string(kResultFrame) +
        json{{"status", StatusName(out.status)}, {"details", out.details}, {"round", out.round}}.dump(
            -1, ' ', false, json::error_handler_t::replace) +
        "\n";
    platform::WriteChannel(frame.data(), frame.size());
}

Outcome Preflight(const Options& o) {
    Transcript log;
    Host host(HostConfig{}, log);
    std::string error;
    const bool loaded = host.core().Load(o.plugin, error);
    host.core().Unload();
    return loaded ? Outcome{Status::kPassed, ""} : Outcome{Status::kFailed, error};
}

// A thread the module left running after its unload runs into its code,
// which is gone: given a moment, it crashes, and the crash says so.
void LetStrayThreadsShow(std::size_t threads_before, double time_scale) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(100 * std::max(1.0, time_scale)));
    while (platform::ThreadCount() > threads_before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

void RunChild(const Options& o, const Check* check, const std::function<Outcome(const Options&, const Check&)>& run) {
    if (!platform::TakeChannel(kChannelVariable)) {
        std::cerr << "kestrel-host validate: --child and --preflight are the validator's own, for the processes it "
                     "starts; run kestrel-host validate without them\n";
        platform::ExitNow(2);
    }
    platform::InstallCrashReporter(ReportCrashToParent);
    static ChannelTracer tracer;
    ModuleWatch::SetTracer(&tracer);
    const std::size_t threads_before = platform::ThreadCount();
    Outcome out = check != nullptr ? run(o, *check) : Preflight(o);
    ModuleWatch::SetTracer(nullptr);
    LetStrayThreadsShow(threads_before, o.time_scale);
    // What the module did after its check (an exit handler, a thread) is
    // kept from the result: it is written only once no module is left in
    // the process, and then nothing runs after it. (The preflight only asks
    // whether the module loads; the checks say the rest.)
    for (const auto& path : check != nullptr ? ModuleWatch::LoadedPaths() : std::set<std::filesystem::path>{}) {
        if (!platform::LibraryStillLoaded(path)) continue;
        const std::string stayed = platform::Utf8(path) +
                                   " stayed loaded after it was unloaded: it keeps itself in the process (pinned "
                                   "with RTLD_NODELETE, a symbol g++ made unique, a thread of its own), so nothing "
                                   "it says after its check can be trusted";
        if (!Bad(out.status)) out = {Status::kFailed, stayed};
        break;
    }
#ifndef _WIN32
    if (__lsan_do_recoverable_leak_check != nullptr) __lsan_do_recoverable_leak_check();
#endif
    SendResult(out);
    std::cout.flush();
    std::cerr.flush();
    platform::ExitNow(0);
}

// --- The parent's side ---------------------------------------------------------

void ChannelReader::Read(const std::string& channel) {
    for (;;) {
        const std::size_t end = channel.find('\n', read_);
        if (end == std::string::npos) return;
        const std::string_view line(channel.data() + read_, end - read_);
        read_ = end + 1;
        if (line.substr(0, kCallFrame.size()) == kCallFrame) {
            open_ = std::string(line.substr(kCallFrame.size()));
            opened_ = std::chrono::steady_clock::now();
        } else if (line == kReturnFrame) {
            open_.clear();
            ++returned_;
        }
    }
}

std::chrono::milliseconds ChannelReader::OpenFor() const {
    if (open_.empty()) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened_);
}

bool ChannelReader::Hopeless(const std::string& channel) {
    Read(channel);
    return !open_.empty() && (OpenFor() > stuck_ || (hung_.count(open_) != 0 && OpenFor() > grace_));
}

std::optional<Outcome> ChannelReader::Result(const std::string& channel, std::string& why) const {
    std::istringstream lines(channel);
    std::optional<json> result;
    for (std::string line; std::getline(lines, line);) {
        // Calls may still be told after a crash's result, until the child
        // is gone; they say nothing of it.
        if (line.rfind(kCallFrame, 0) == 0 || line == kReturnFrame) continue;
        if (line.rfind(kResultFrame, 0) == 0 && !result) {
            result = json::parse(line.substr(kResultFrame.size()), nullptr, false);
            continue;
        }
        // One result, and the child writes nothing else.
        why = result ? "and its channel held more than its one result" : "and its channel held a line the child "
                                                                        "does not write: " + line.substr(0, 80);
        return std::nullopt;
    }
    if (!result) {
        why = "without a result";
        return std::nullopt;
    }
    const json& j = *result;
    if (j.is_discarded() || !j.is_object() || !j.contains("status") || !j["status"].is_string() ||
        (j.contains("details") && !j["details"].is_string()) || (j.contains("round") && !j["round"].is_number_integer())) {
        why = "with a result that is not one";
        return std::nullopt;
    }
    Outcome out;
    out.status = StatusFromName(j["status"].get<std::string>());
    out.details = j.value("details", "");
    out.round = j.value("round", 0);
    return out;
}

}  // namespace khost::validate
