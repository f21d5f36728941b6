// The validator's runner: lists, loads the plug-in once up front, runs each
// check in a child process with its time limit, and reports each check on
// one line with its status, time and reason, details indented below a
// failure, and a summary that counts every status.
#include "validate/validator.h"

#include "io/files.h"
#include "platform/platform.h"
#include "validate/kestrel_profile.h"
#include "validate/probe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace khost::validate {

using nlohmann::json;
namespace fs = std::filesystem;

const char* StatusName(Status s) {
    switch (s) {
        case Status::kPassed: return "passed";
        case Status::kFailed: return "failed";
        case Status::kSkipped: return "skipped";
        case Status::kWarning: return "warning";
        case Status::kCrashed: return "crashed";
        case Status::kTimedOut: return "timed out";
    }
    return "?";
}

namespace {

constexpr std::array<Status, 6> kStatuses = {Status::kPassed,  Status::kFailed,  Status::kCrashed,
                                             Status::kTimedOut, Status::kWarning, Status::kSkipped};
// The most of a child's standard error the details keep (its end).
constexpr std::size_t kMaxErrorText = 16 * 1024;

Status StatusFromName(const std::string& name) {
    for (Status s : kStatuses)
        if (name == StatusName(s)) return s;
    return Status::kFailed;
}

bool Bad(Status s) { return s == Status::kFailed || s == Status::kCrashed || s == Status::kTimedOut; }

const char* ScopeName(Scope s) { return s == Scope::kKestrel ? "Kestrel" : "any module"; }

void WriteResult(const fs::path& file, const Outcome& out) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << json{{"status", StatusName(out.status)}, {"details", out.details}}.dump(-1, ' ', false,
                                                                                  json::error_handler_t::replace)
        << "\n";
}

// The child side: run one check here (or only load the plug-in) and write
// its outcome to the result file the parent named.
int RunChildCheck(const Options& o) {
    SetWorkRoot(o.work);
    if (o.preflight) {
        Transcript log;
        Host host(HostConfig{}, log);
        std::string error;
        const bool loaded = host.core().Load(o.plugin, error);
        WriteResult(o.result, loaded ? Outcome{Status::kPassed, ""} : Outcome{Status::kFailed, error});
        return 0;
    }
    for (const Check& c : Registry()) {
        if (o.child != c.name) continue;
        const Context context{o.plugin, o.seed, o.rounds, o.api_version, o.time_scale};
        Outcome out;
        try {
            std::string why;
            if (c.scope == Scope::kKestrel && !KestrelProfileApplies(context, why)) {
                out = {Status::kSkipped, why};
            } else {
                out = c.run(context);
            }
        } catch (const Failure& e) {
            out = {Status::kFailed, e.what()};
        } catch (const std::exception& e) {
            out = {Status::kFailed, std::string("the check stopped: ") + e.what()};
        }
        WriteResult(o.result, out);
        return 0;
    }
    std::cerr << "kestrel-host validate: no check named " << o.child << "\n";
    return 2;
}

// The line of a sanitizer's report in a child's standard error, if any.
std::string SanitizerReport(const std::string& errors) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "ERROR: UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer",
                             "WARNING: MemorySanitizer"}) {
        const std::size_t at = errors.find(mark);
        if (at == std::string::npos) continue;
        const std::size_t begin = errors.rfind('\n', at) + 1;  // npos + 1 is 0
        return errors.substr(begin, errors.find('\n', at) - begin);
    }
    return {};
}

std::string ErrorText(const std::string& errors) {
    if (errors.size() <= kMaxErrorText) return errors;
    return "(the first " + std::to_string(errors.size() - kMaxErrorText) + " bytes cut)\n" +
           errors.substr(errors.size() - kMaxErrorText);
}

// Runs one check, or with an empty name the load alone, in a child. The
// child's temporary folders live in a folder of the parent's, removed
// whatever the child did.
Outcome RunInChild(const Options& o, const std::string& name, int timeout_seconds, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    std::random_device entropy;
    std::mt19937_64 names(static_cast<uint64_t>(entropy()) << 32 | entropy());
    const Folder work(names);
    const fs::path result = work.path / "result.json";
    std::vector<std::string> args = {"validate",      "--result",      platform::Utf8(result),
                                     "--work",        platform::Utf8(work.path),
                                     "--plugin",      platform::Utf8(o.plugin),
                                     "--seed",        std::to_string(o.seed),
                                     "--rounds",      std::to_string(o.rounds),
                                     "--api-version", std::to_string(o.api_version)};
    if (name.empty()) {
        args.push_back("--preflight");
    } else {
        args.insert(args.end(), {"--child", name});
    }
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", o.time_scale);
    if (o.time_scale != 1.0) args.insert(args.end(), {"--time-scale", scale});
    const int limit_ms = static_cast<int>(timeout_seconds * 1000 * o.time_scale);
    const platform::ChildResult r = RunHostProgram(args, limit_ms);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string errors = ErrorText(r.errors);
    auto with_errors = [&](std::string text) {
        const std::size_t from = errors.find_first_not_of("\r\n");
        if (from != std::string::npos) text += "\nstandard error of the check:\n" + errors.substr(from);
        return text;
    };
    if (!r.started) return {Status::kFailed, "the child process could not be started"};
    if (r.timed_out) return {Status::kTimedOut, with_errors("no result within " + std::to_string(limit_ms / 1000) + " s")};
    if (const std::string report = SanitizerReport(r.errors); !report.empty())
        return {Status::kFailed, with_errors("a sanitizer's report: " + report)};
    if (r.crashed) return {Status::kCrashed, with_errors("the child process died: " + r.crash)};
    const auto text = ReadFile(result);
    const json j = json::parse(text ? *text : std::string(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("status") || !j["status"].is_string() ||
        (j.contains("details") && !j["details"].is_string()))
        return {Status::kCrashed,
                with_errors("the child ended (exit " + std::to_string(r.exit_code) + ") without a result")};
    Outcome out{StatusFromName(j["status"].get<std::string>()), j.value("details", "")};
    if (r.exit_code != 0)
        return {Status::kFailed, with_errors("the child exited with status " + std::to_string(r.exit_code) +
                                             " after its check " + StatusName(out.status) +
                                             (out.details.empty() ? "" : ": " + out.details))};
    if (Bad(out.status) || out.status == Status::kWarning) out.details = with_errors(out.details);
    return out;
}

// The first line of details, cut to fit one report line.
std::string Reason(const std::string& details) {
    std::string line = details.substr(0, details.find('\n'));
    if (line.size() <= 100) return line;
    std::size_t cut = 97;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return line.substr(0, cut) + "...";
}

void PrintText(const Check& c, const Outcome& out, double seconds, std::size_t name_width) {
    const char* word = out.status == Status::kPassed    ? "passed"
                       : out.status == Status::kSkipped ? "skipped"
                       : out.status == Status::kWarning ? "warning"
                       : out.status == Status::kFailed  ? "FAILED"
                       : out.status == Status::kCrashed ? "CRASHED"
                                                        : "TIMED OUT";
    char head[160];
    std::snprintf(head, sizeof head, "  %-9s  %-*s %7.2f s  ", word, static_cast<int>(name_width), c.name, seconds);
    std::cout << head << Reason(out.details) << "\n";
    // The rest, indented, below a check that did not pass: what the reason
    // line did not show.
    if (Bad(out.status) || out.status == Status::kWarning) {
        const std::size_t first_end = out.details.find('\n');
        const std::string first = out.details.substr(0, first_end);
        std::istringstream lines(Reason(out.details) == first
                                     ? (first_end == std::string::npos ? std::string() : out.details.substr(first_end + 1))
                                     : out.details);
        for (std::string line; std::getline(lines, line);) std::cout << "      | " << line << "\n";
    }
    std::cout << std::flush;
}

}  // namespace

const std::vector<Check>& Registry() {
    static const std::vector<Check> checks = [] {
        std::vector<Check> all = GenericChecks();
        for (Check& c : KestrelChecks()) all.push_back(std::move(c));
        return all;
    }();
    return checks;
}

int Run(const Options& o) {
    if (!o.child.empty() || o.preflight) return RunChildCheck(o);
    if (o.list) {
        for (const Check& c : Registry()) {
            if (o.json) {
                std::cout << json{{"check", c.name}, {"description", c.description}, {"scope", ScopeName(c.scope)}}
                                 .dump()
                          << "\n";
            } else {
                std::cout << c.name << "  (" << ScopeName(c.scope) << ")\n    " << c.description << "\n";
            }
        }
        return 0;
    }
    auto known = [](const std::string& name) {
        return std::any_of(Registry().begin(), Registry().end(), [&](const Check& c) { return name == c.name; });
    };
    for (const std::string& name : o.skip) {
        if (known(name)) continue;
        std::cerr << "kestrel-host validate: --skip: no check named " << name << " (see --list)\n";
        return 2;
    }
    if (!o.only.empty() && !known(o.only)) {
        std::cerr << "kestrel-host validate: no check named " << o.only << " (see --list)\n";
        return 2;
    }
    std::vector<const Check*> chosen;
    std::size_t name_width = 0;
    for (const Check& c : Registry()) {
        if (!o.only.empty() && o.only != c.name) continue;
        if (std::find(o.skip.begin(), o.skip.end(), c.name) != o.skip.end()) continue;
        chosen.push_back(&c);
        name_width = std::max(name_width, std::string(c.name).size());
    }
    if (chosen.empty()) {
        std::cerr << "kestrel-host validate: no check left to run\n";
        return 2;
    }
    std::string error;
    if (!CheckTextFile(o.plugin, error)) {
        std::cerr << "kestrel-host validate: --plugin: " << error << "\n";
        return 2;
    }
    // One clear error when the library does not load at all, instead of
    // every check failing the same way.
    double seconds = 0;
    const Outcome loaded = RunInChild(o, "", 30, seconds);
    if (loaded.status != Status::kPassed) {
        std::cerr << "kestrel-host validate: " << platform::Utf8(o.plugin)
                  << " does not load as a plug-in module: " << loaded.details << "\n";
        return 1;
    }
    if (o.json) {
        std::cout << json{{"event", "validate"}, {"plugin", platform::Utf8(o.plugin)}, {"seed", o.seed},
                          {"rounds", o.rounds}, {"checks", chosen.size()}}
                         .dump(-1, ' ', false, json::error_handler_t::replace)
                  << std::endl;
    } else {
        std::cout << "validate " << platform::Utf8(o.plugin) << "\nseed " << o.seed << " (repeat with --seed "
                  << o.seed << "), " << o.rounds << " rounds, " << chosen.size()
                  << (chosen.size() == 1 ? " check\n\n" : " checks\n\n");
    }
    std::array<int, kStatuses.size()> counts{};
    const auto start = std::chrono::steady_clock::now();
    for (const Check* c : chosen) {
        const Outcome out = RunInChild(o, c->name, c->timeout_seconds, seconds);
        ++counts[static_cast<std::size_t>(out.status)];
        if (o.json) {
            std::cout << json{{"check", c->name}, {"status", StatusName(out.status)}, {"details", out.details},
                              {"seconds", seconds}}
                             .dump(-1, ' ', false, json::error_handler_t::replace)
                      << std::endl;
        } else {
            PrintText(*c, out, seconds, name_width);
        }
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto count = [&](Status s) { return counts[static_cast<std::size_t>(s)]; };
    const int bad = count(Status::kFailed) + count(Status::kCrashed) + count(Status::kTimedOut);
    if (o.json) {
        std::cout << json{{"event", "validate-end"},        {"passed", count(Status::kPassed)},
                          {"failed", count(Status::kFailed)}, {"crashed", count(Status::kCrashed)},
                          {"timed_out", count(Status::kTimedOut)}, {"warnings", count(Status::kWarning)},
                          {"skipped", count(Status::kSkipped)},  {"seconds", total}}
                         .dump()
                  << std::endl;
    } else {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", total);
        std::cout << "\nvalidate: " << count(Status::kPassed) << " passed, " << count(Status::kFailed) << " failed, "
                  << count(Status::kCrashed) << " crashed, " << count(Status::kTimedOut) << " timed out, "
                  << count(Status::kWarning) << (count(Status::kWarning) == 1 ? " warning, " : " warnings, ")
                  << count(Status::kSkipped) << " skipped (" << chosen.size()
                  << (chosen.size() == 1 ? " check in " : " checks in ") << time << ")\n";
    }
    return bad > 0 ? 1 : 0;
}

}  // namespace khost::validate
