#include "validate/child.h"

#include "core/module_watch.h"
#include "validate/probe.h"
#include "validate/report.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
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

// The channel's frames, each "LENGTH:PAYLOAD," with the payload's length in
// decimal: "call WHAT[ ARG]" and "return" around each outermost call into
// the module, "token?" once every module is gone, and last "result JSON"
// (with the token), or "crash JSON" from the crash handler.
constexpr std::string_view kCallFrame = "call ";
constexpr std::string_view kReturnFrame = "return";
constexpr std::string_view kTokenFrame = "token?";
constexpr std::string_view kResultFrame = "result ";
constexpr std::string_view kCrashFrame = "crash ";
constexpr std::size_t kMaxFrame = 1 << 20;
constexpr std::size_t kMaxLengthDigits = 7;
// The token: hex digits, which the refusal's '-' never are.
constexpr std::size_t kTokenSize = 32;

// The exit status of a child whose crash was put in words as its result.
constexpr int kCrashReported = 70;

// Set once a result is on its way: a crash after it adds none.
std::atomic<bool> g_result_sent{false};

// Writes payload to the channel as one frame, in one write. No allocation:
// the crash handler sends frames too.
void SendFrame(const char* payload, std::size_t size) {
    char frame[4096];
    char digits[16];
    std::size_t d = 0;
    for (std::size_t v = size; d == 0 || v != 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
    if (d + size + 2 > sizeof frame) return;
    std::size_t at = 0;
    while (d != 0) frame[at++] = digits[--d];
    frame[at++] = ':';
    std::memcpy(frame + at, payload, size);
    at += size;
    frame[at++] = ',';
    platform::WriteChannel(frame, at);
}

void SendFrame(const std::string& payload) {
    if (payload.size() + kMaxLengthDigits + 2 <= 4096) return SendFrame(payload.data(), payload.size());
    const std::string frame = std::to_string(payload.size()) + ":" + payload + ",";
    platform::WriteChannel(frame.data(), frame.size());
}

// The outermost calls into the module, told to the parent as they begin and
// return, so a call that never returns can be named.
class ChannelTracer : public ModuleCallTracer {
public:
    void Entered(const char* what, int32_t arg, bool has_arg) override {
        char line[256];
        FixedText t{line, sizeof line - 1};
        t << kCallFrame.data() << what;
        if (has_arg) t << " " << arg;
        SendFrame(line, t.used);
    }
    void Returned() override { SendFrame(kReturnFrame.data(), kReturnFrame.size()); }
};

// A crash the host can put in words goes to the parent as the result. Runs
// in the crash handler: no allocation.
int ReportCrashToParent(const platform::Crash& crash, char* report, std::size_t size) {
    char what[1536];
    const std::size_t n = ModuleWatch::DescribeCrash(crash, what, sizeof what - 1);
    if (n == 0) return 0;
    what[n] = '\0';
    if (!g_result_sent.exchange(true)) {
        char payload[3300];
        FixedText t{payload, sizeof payload - 1};
        t << kCrashFrame.data() << "{\"status\":\"crashed\",\"details\":\"";
        t.Json(what) << "\"}";
        SendFrame(payload, t.used);
    }
    (void)report;  // the parent has it as the result: standard error needs it not
    (void)size;
    return kCrashReported;
}

// The token, asked for once no module is left: "" when it did not come.
std::string AskForToken(double time_scale) {
    SendFrame(kTokenFrame.data(), kTokenFrame.size());
    std::string token(kTokenSize, '\0');
    const int wait_ms = static_cast<int>(60000 * std::max(1.0, time_scale));
    if (!platform::ReadFromParent(token.data(), token.size(), wait_ms)) return {};
    return token;
}

void SendResult(const Outcome& out, const std::string& token) {
    if (g_result_sent.exchange(true)) return;
    json j = {{"status", StatusName(out.status)}, {"details", out.details}, {"round", out.round}};
    if (!token.empty()) j["token"] = token;
    SendFrame(std::string(kResultFrame) + j.dump(-1, ' ', false, json::error_handler_t::replace));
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
    const platform::CodeInProcess code_before = platform::CodeNow();
    Outcome out = check != nullptr ? run(o, *check) : Preflight(o);
    ModuleWatch::SetTracer(nullptr);
    LetStrayThreadsShow(threads_before, o.time_scale);
    // What the module did after its check (an exit handler, a thread) is
    // kept from the result: it is written only once no module is left in
    // the process, and then nothing runs after it. (The preflight only asks
    // whether the module loads; the checks say the rest.)
    bool module_left = false;
    for (const auto& path : check != nullptr ? ModuleWatch::LoadedPaths() : std::set<std::filesystem::path>{}) {
        if (!platform::LibraryStillLoaded(path)) continue;
        const std::string stayed = platform::Utf8(path) +
                                   " stayed loaded after it was unloaded: it keeps itself in the process (pinned "
                                   "with RTLD_NODELETE, a symbol g++ made unique, a thread of its own), so nothing "
                                   "it says after its check can be trusted";
        if (!Bad(out.status)) out = {Status::kFailed, stayed};
        module_left = true;
        break;
    }
    // Nor may any code the module brought stay behind it: a copy of itself
    // loaded from another path, code of its own elsewhere, a thread.
    if (const std::string added = check != nullptr && !module_left ? platform::CodeAddedSince(code_before) : "";
        !added.empty()) {
        if (!Bad(out.status))
            out = {Status::kFailed, "code stayed in the process after the module was unloaded, which was not there "
                                    "before it was loaded: " + added + "; so nothing it says after its check can be "
                                    "trusted"};
        module_left = true;
    }
#ifndef _WIN32
    if (__lsan_do_recoverable_leak_check != nullptr) __lsan_do_recoverable_leak_check();
#endif
    // The token is never in the process while a module is: one that stayed
    // sends its failure without it.
    SendResult(out, module_left ? std::string() : AskForToken(o.time_scale));
    std::cout.flush();
    std::cerr.flush();
    platform::ExitNow(0);
}

// --- The parent's side ---------------------------------------------------------

namespace {

// Up to 60 bytes of the channel from at, in a form fit to quote.
std::string Quoted(const std::string& channel, std::size_t at) {
    std::string out = "\"";
    for (std::size_t i = at; i < channel.size() && i < at + 60; ++i) {
        const unsigned char c = static_cast<unsigned char>(channel[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + (channel.size() > at + 60 ? "...\"" : "\"");
}

}  // namespace

ChannelReader::ChannelReader(const HungCalls& hung, std::chrono::milliseconds grace, std::chrono::milliseconds stuck)
    : hung_(hung), grace_(grace), stuck_(stuck) {
    std::random_device entropy;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kTokenSize; ++i) token_ += kHex[entropy() % 16];
}

void ChannelReader::Read(const std::string& channel) {
    while (tampered_.empty() && read_ < channel.size()) {
        std::size_t at = read_;
        std::size_t length = 0;
        while (at < channel.size() && at - read_ <= kMaxLengthDigits && channel[at] >= '0' && channel[at] <= '9')
            length = length * 10 + static_cast<std::size_t>(channel[at++] - '0');
        const bool whole_length = at < channel.size() || at - read_ > kMaxLengthDigits;
        if (!whole_length) return;  // the rest of the length is still to come
        if (at == read_ || at - read_ > kMaxLengthDigits || channel[at] != ':' || (channel[read_] == '0') ||
            length > kMaxFrame) {
            tampered_ = std::string(kNotTheValidator) + " wrote to the validator's channel, at byte " +
                        std::to_string(read_) + ": " + Quoted(channel, read_) +
                        " is no frame of the child's, so nothing on the channel counts";
            return;
        }
        if (channel.size() < at + 1 + length + 1) return;  // the rest of the frame is still to come
        if (channel[at + 1 + length] != ',') {
            tampered_ = std::string(kNotTheValidator) + " wrote to the validator's channel, at byte " +
                        std::to_string(read_) + ": the frame there does not end where its length says (" +
                        Quoted(channel, read_) + "), so nothing on the channel counts";
            return;
        }
        read_ = at + 1 + length + 1;
        Take(std::string_view(channel).substr(at + 1, length));
    }
}

void ChannelReader::Take(std::string_view frame) {
    if (frame.substr(0, kCallFrame.size()) == kCallFrame) {
        open_ = std::string(frame.substr(kCallFrame.size()));
        opened_ = std::chrono::steady_clock::now();
    } else if (frame == kReturnFrame) {
        open_.clear();
        ++returned_;
    } else if (frame == kTokenFrame) {
        if (asked_) {
            tampered_ = std::string(kNotTheValidator) + " asked for the child's token a second time";
        } else if (!open_.empty()) {
            tampered_ = std::string(kNotTheValidator) + " asked for the child's token while the module's " + open_ +
                        " had not returned";
        }
        asked_ = true;
        due_ = true;
    } else if (frame.substr(0, kResultFrame.size()) == kResultFrame) {
        results_.emplace_back(frame.substr(kResultFrame.size()));
        before_token_.push_back(!handed_);
    } else if (frame.substr(0, kCrashFrame.size()) == kCrashFrame) {
        if (crash_.empty()) crash_ = std::string(frame.substr(kCrashFrame.size()));
    } else {
        tampered_ = std::string(kNotTheValidator) + " wrote a frame to the validator's channel that the child never "
                                                   "writes: \"" + std::string(frame.substr(0, 60)) + "\"";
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

std::string ChannelReader::Reply(const std::string& channel) {
    Read(channel);
    // The child waits for an answer, so one that is refused gets one too; so
    // does a channel that cannot be read any more, where its asking is lost.
    const std::string refused(kTokenSize, '-');
    if (due_) {
        due_ = false;
        if (!tampered_.empty() || handed_) return refused;
        handed_ = true;
        return token_;
    }
    if (!tampered_.empty() && !asked_) {
        asked_ = true;
        return refused;
    }
    return {};
}

std::string ChannelReader::Tampered(const std::string& channel) {
    Read(channel);
    if (!tampered_.empty()) return tampered_;
    if (read_ < channel.size())
        return std::string(kNotTheValidator) + " left an unfinished frame on the validator's channel, at byte " +
               std::to_string(read_) + ": " + Quoted(channel, read_);
    if (results_.size() > 1) return std::string(kNotTheValidator) + " wrote a second result to the validator's channel";
    if (results_.empty()) return {};
    const json j = json::parse(results_.front(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("status") || !j["status"].is_string() ||
        (j.contains("details") && !j["details"].is_string()) ||
        (j.contains("round") && !j["round"].is_number_integer()) || (j.contains("token") && !j["token"].is_string()))
        return std::string(kNotTheValidator) + " wrote a result to the validator's channel that is not one";
    const std::string status = j["status"].get<std::string>();
    const std::string token = j.value("token", "");
    const std::string what = std::string(kNotTheValidator) + " wrote a '" + status + "' result to the validator's channel";
    // A failure without the token is believed: forging one gains nothing.
    if (!token.empty() && token != token_) return what + " with a token the validator did not give this child";
    if (Bad(StatusFromName(status))) return {};
    if (before_token_.front())
        return what + " before the child had proved every module gone and asked for its token (while a module "
                      "could still be loaded)";
    if (token.empty()) return what + " without the token the validator hands over only once every module is gone";
    return {};
}

std::optional<Outcome> ChannelReader::Result(const std::string& channel, std::string& why) {
    Read(channel);
    // A crash put in words is the result, whatever came before it.
    const std::string& text = !crash_.empty() ? crash_ : results_.empty() ? std::string() : results_.front();
    const json j = json::parse(text, nullptr, false);
    if (text.empty() || !j.is_object() || !j.value("status", json()).is_string()) {
        why = "without a result";
        return std::nullopt;
    }
    Outcome out;
    // Only the crash handler writes a crash frame, and it is a crash whatever
    // its JSON claims: forged, it could otherwise pass without the token.
    out.status = !crash_.empty() ? Status::kCrashed : StatusFromName(j["status"].get<std::string>());
    if (j.value("details", json()).is_string()) out.details = j["details"].get<std::string>();
    if (j.value("round", json()).is_number_integer()) out.round = j["round"].get<int>();
    return out;
}

}  // namespace khost::validate
