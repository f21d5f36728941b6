// The validator's runner: lists, runs each check in a child process with
// its time limit, and reports statuses with details and times.
#include "validate/validator.h"

#include "io/resource_reader.h"
#include "platform/platform.h"
#include "validate/kestrel_profile.h"
#include "validate/probe.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace khost::validate {

using nlohmann::json;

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

Status StatusFromName(const std::string& name) {
    for (Status s : {Status::kPassed, Status::kFailed, Status::kSkipped, Status::kWarning, Status::kCrashed,
                     Status::kTimedOut})
        if (name == StatusName(s)) return s;
    return Status::kFailed;
}

const char* ScopeName(Scope s) { return s == Scope::kKestrel ? "Kestrel" : "any module"; }

// The child side: run one check here and write its outcome to the result
// file the parent named.
int RunChildCheck(const Options& o) {
    for (const Check& c : Registry()) {
        if (o.child != c.name) continue;
        const Context context{o.plugin, o.seed, o.rounds, o.api_version};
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
        std::ofstream(o.result, std::ios::binary | std::ios::trunc)
            << json{{"status", StatusName(out.status)}, {"details", out.details}}.dump() << "\n";
        return 0;
    }
    std::cerr << "kestrel-host validate: no check named " << o.child << "\n";
    return 2;
}

Outcome RunInChild(const Options& o, const Check& c, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    std::random_device entropy;
    std::mt19937_64 names(static_cast<uint64_t>(entropy()) << 32 | entropy());
    const Folder channel(names);
    const std::filesystem::path result = channel.path / "result.json";
    std::vector<std::string> args = {"validate",         "--child",  c.name,
                                     "--result",         platform::Utf8(result),
                                     "--plugin",         platform::Utf8(o.plugin),
                                     "--seed",           std::to_string(o.seed),
                                     "--rounds",         std::to_string(o.rounds),
                                     "--api-version",    std::to_string(o.api_version)};
    const int limit_ms = static_cast<int>(c.timeout_seconds * 1000 * o.time_scale);
    // Under user-mode emulation a child cannot exec the emulated program
    // itself; KESTREL_VALIDATE_LAUNCHER names the emulator to start it with.
    std::filesystem::path program = platform::ExecutablePath();
    if (const char* launcher = std::getenv("KESTREL_VALIDATE_LAUNCHER"); launcher && *launcher) {
        std::istringstream words(launcher);
        std::vector<std::string> prefix;
        for (std::string w; words >> w;) prefix.push_back(w);
        args.insert(args.begin(), platform::Utf8(program));
        args.insert(args.begin(), prefix.begin() + 1, prefix.end());
        program = prefix.front();
    }
    const platform::ChildResult r = platform::RunChild(program, args, limit_ms);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.started) return {Status::kFailed, "the child process could not be started"};
    if (r.timed_out) return {Status::kTimedOut, "no result within " + std::to_string(limit_ms / 1000) + " s"};
    if (r.crashed) return {Status::kCrashed, "the child process died: " + r.crash};
    const auto text = ReadFile(result);
    const json j = json::parse(text ? *text : std::string(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("status") || !j["status"].is_string() ||
        (j.contains("details") && !j["details"].is_string()))
        return {Status::kCrashed, "the child ended (exit " + std::to_string(r.exit_code) + ") without a result"};
    return {StatusFromName(j["status"].get<std::string>()), j.value("details", "")};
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
    if (!o.child.empty()) return RunChildCheck(o);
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
    if (o.json) {
        std::cout << json{{"event", "validate"}, {"plugin", platform::Utf8(o.plugin)}, {"seed", o.seed},
                          {"rounds", o.rounds}}
                         .dump()
                  << std::endl;
    } else {
        std::cout << "validate " << platform::Utf8(o.plugin) << "\nseed " << o.seed << " (repeat with --seed "
                  << o.seed << "), " << o.rounds << " rounds\n";
    }
    int counts[6] = {};
    bool ran = false;
    for (const Check& c : Registry()) {
        if (!o.only.empty() && o.only != c.name) continue;
        ran = true;
        double seconds = 0;
        const Outcome out = RunInChild(o, c, seconds);
        ++counts[static_cast<int>(out.status)];
        if (o.json) {
            std::cout << json{{"check", c.name}, {"status", StatusName(out.status)}, {"details", out.details},
                              {"seconds", seconds}}
                             .dump()
                      << std::endl;
        } else {
            char time[32];
            std::snprintf(time, sizeof time, "%6.2f s", seconds);
            const char* mark = out.status == Status::kPassed    ? "  ok    "
                               : out.status == Status::kSkipped ? "  skip  "
                               : out.status == Status::kWarning ? "  warn  "
                                                                : "  FAIL  ";
            std::cout << mark << time << "  " << c.name << "  ["
                      << StatusName(out.status) << "]";
            if (!out.details.empty()) std::cout << "\n          " << out.details;
            std::cout << std::endl;
        }
    }
    if (!ran) {
        std::cerr << "kestrel-host validate: no check named " << o.only << " (see --list)\n";
        return 2;
    }
    const int bad = counts[static_cast<int>(Status::kFailed)] + counts[static_cast<int>(Status::kCrashed)] +
                    counts[static_cast<int>(Status::kTimedOut)];
    const int passed = counts[static_cast<int>(Status::kPassed)] + counts[static_cast<int>(Status::kWarning)];
    if (o.json) {
        std::cout << json{{"event", "validate-end"}, {"passed", passed}, {"failed", bad},
                          {"skipped", counts[static_cast<int>(Status::kSkipped)]}}
                         .dump()
                  << std::endl;
    } else {
        std::cout << "validate: " << passed << " passed, " << bad << " failed";
        if (counts[static_cast<int>(Status::kSkipped)]) std::cout << ", " << counts[2] << " skipped";
        std::cout << "\n";
    }
    return bad > 0 ? 1 : 0;
}

}  // namespace khost::validate
