// The validator's runner: lists, chooses the checks (patterns, an earlier
// report's failures), loads the plug-in once up front, runs each check in a
// child process with its time limit (or here, for a debugger), and hands
// each result to the report (report.h).
#include "validate/validator.h"

#include "io/files.h"
#include "validate/child.h"
#include "platform/platform.h"
#include "validate/probe.h"
#include "validate/report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace khost::validate {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The most of a child's standard error the details keep (its end).
constexpr std::size_t kMaxErrorText = 16 * 1024;
constexpr const char* kProgressFile = "progress";

const char* ScopeName(Scope s) { return s == Scope::kProfile ? RunProfile().name : "any module"; }

// Runs check c in this process: the child's side, or the whole run with
// --in-process.
Outcome RunHere(const Options& o, const Check& c, std::function<void(int, int)> progress) {
    Context context{o.plugin, o.seed, o.rounds, o.api_version, o.time_scale, o.round, std::move(progress)};
    try {
        std::string why;
        if (c.scope == Scope::kProfile && !RunProfile().applies(context, why)) return {Status::kSkipped, why};
        return c.run(context);
    } catch (const Failure& e) {
        return {Status::kFailed, e.what(), e.round};
    } catch (const std::exception& e) {
        return {Status::kFailed, std::string("the check stopped: ") + e.what()};
    }
}

// A child's progress: "done total" in a file beside its result, which the
// parent reads while it waits; a few writes a second at most.
std::function<void(int, int)> ProgressToFile(const fs::path& file) {
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    return [file, last](int done, int total) {
        const auto now = std::chrono::steady_clock::now();
        if (done != total && now - *last < std::chrono::milliseconds(100)) return;
        *last = now;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << done << " " << total << "\n";
    };
}

// The child side: run one check here (or only load the plug-in); the
// outcome goes to the parent through the channel it opened (child.h).
int RunChildCheck(const Options& o) {
    SetWorkRoot(o.work);
    const Check* check = nullptr;
    if (!o.preflight) {
        for (const Check& c : Registry())
            if (o.child == c.name) check = &c;
        if (check == nullptr) {
            std::cerr << "kestrel-host validate: no check named " << o.child << "\n";
            return 2;
        }
    }
    RunChild(o, check, [](const Options& options, const Check& c) {
        return RunHere(options, c, ProgressToFile(options.work / kProgressFile));
    });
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

// How long a check's child may take: in all (the limit grows with the work
// the check is asked for, --rounds above the default), in any one call into
// the module (the limit at the default rounds), and in a call that hung in
// an earlier check (a moment, not the check's whole limit).
struct Limits {
    double stuck_ms = 0;
    int limit_ms = 0;
    std::chrono::milliseconds grace{0};
    // How long a child may stay once it has written its result (it ends at
    // once: one still there is held by something it started; under Wine a
    // process made by a Linux fork keeps its descriptors, and Wine never
    // sees it end).
    std::chrono::milliseconds after_result{0};
};

Limits LimitsOf(const Options& o, const std::string& name, int timeout_seconds) {
    Limits l;
    l.stuck_ms = timeout_seconds * 1000 * o.time_scale;
    const double more_work = name.empty() ? 1.0 : std::max(1.0, static_cast<double>(o.rounds) / Options::kDefaultRounds);
    l.limit_ms = static_cast<int>(std::min(l.stuck_ms * more_work, static_cast<double>(INT_MAX)));
    l.grace = std::chrono::milliseconds(static_cast<int>(std::max(500.0, 2000 * o.time_scale)));
    l.after_result = std::max(l.grace, std::chrono::milliseconds(2000));
    return l;
}

std::string Seconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000);
    return text;
}

// Start: the command of the child that runs check name (empty: the load
// alone), its temporary folders in work.
platform::ChildCommand ChildCommandFor(const Options& o, const std::string& name, const fs::path& work) {
    std::vector<std::string> args = {"validate",
                                     "--work",        platform::Utf8(work),
                                     "--plugin",      platform::Utf8(o.plugin),
                                     "--seed",        std::to_string(o.seed),
                                     "--rounds",      std::to_string(o.rounds),
                                     "--api-version", std::to_string(o.api_version)};
    if (name.empty()) {
        args.push_back("--preflight");
    } else {
        args.insert(args.end(), {"--child", name});
    }
    if (o.round != 0) args.insert(args.end(), {"--round", std::to_string(o.round)});
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", o.time_scale);
    if (o.time_scale != 1.0) args.insert(args.end(), {"--time-scale", scale});
    platform::ChildCommand command = HostProgram(args);
    command.channel_variable = kChannelVariable;
    return command;
}

// Watch: runs the child to its end, its limit, the reader's giving up on
// it, or an interruption of the validator; progress hears how far the
// child says it is.
platform::ChildResult Watch(platform::ChildCommand command, const Limits& limits, ChannelReader& reader,
                            const fs::path& work, const std::function<void(int, int)>& progress) {
    const fs::path progress_file = work / kProgressFile;
    auto tick = [&] {
        if (!progress) return;
        std::ifstream in(progress_file, std::ios::binary);
        int done = 0, total = 0;
        if (in >> done >> total) progress(done, total);
    };
    std::optional<std::chrono::steady_clock::time_point> result_at;
    command.hopeless = [&](const std::string& channel) {
        std::string none;
        if (!result_at && reader.Result(channel, none)) result_at = std::chrono::steady_clock::now();
        return platform::Interrupted() != 0 || reader.Hopeless(channel) ||
               (result_at && std::chrono::steady_clock::now() - *result_at > limits.after_result);
    };
    command.reply = [&reader](const std::string& channel) { return reader.Reply(channel); };
    return platform::RunChildren({command}, limits.limit_ms, tick).front();
}

// Part of the verdict: a child killed at its limit, or given up on.
Outcome TimedOut(const platform::ChildResult& r, ChannelReader& reader, HungCalls& hung, const std::string& name,
                 const Limits& limits, const std::function<std::string(std::string)>& with_errors) {
    const std::string limit = Seconds(limits.limit_ms);
    std::string none;
    if (r.given_up && platform::Interrupted() == 0 && reader.Result(r.channel, none))
        return {Status::kFailed, with_errors("the child process had not ended " + Seconds(limits.after_result.count()) +
                                             " after it wrote its result: something it started held it (under "
                                             "Wine, a process made by a Linux fork keeps its descriptors)")};
    if (r.given_up) {
        const std::string call = reader.OpenCall();
        if (const auto before = hung.find(call); before != hung.end())
            return {Status::kTimedOut,
                    with_errors(call + " hung again (as in " + before->second + "): given up after " +
                                std::to_string(limits.grace.count()) + " ms, not the check's " + limit)};
        hung.emplace(call, name);
        return {Status::kTimedOut, with_errors("the module had not returned from " + call + " after " +
                                               Seconds(limits.stuck_ms) + ", the most one call may take")};
    }
    // Calls that keep coming back are a check that is slow, not a module
    // that hangs.
    if (!reader.Hung())
        return {Status::kTimedOut,
                with_errors("no result within " + limit + ", but the check was still running, not hung: " +
                            std::to_string(reader.Returned()) + " calls into the module had come back" +
                            (reader.OpenCall().empty() ? std::string(", and none was open")
                                                       : ", and " + reader.OpenCall() + " was open for " +
                                                             std::to_string(reader.OpenFor().count()) + " ms") +
                            "; a larger --time-scale gives it longer")};
    hung.emplace(reader.OpenCall(), name);
    return {Status::kTimedOut,
            with_errors("no result within " + limit + ": the module had not returned from " + reader.OpenCall())};
}

// Part of the verdict: the processes the module left running, which the
// validator ended with the check.
std::string LeftRunning(const std::vector<std::string>& strays) {
    constexpr std::size_t kNamed = 3;
    std::string list;
    for (std::size_t i = 0; i < std::min(kNamed, strays.size()); ++i) list += (i == 0 ? "" : ", ") + strays[i];
    if (strays.size() > kNamed) list += " and " + std::to_string(strays.size() - kNamed) + " more";
    return "the module left " + std::to_string(strays.size()) + (strays.size() == 1 ? " process" : " processes") +
           " running after its check (" + list + "), which the validator ended with the check, before it wrote any "
           "report";
}

// Verdict: what the child's end, its channel and what its tree left say
// of check name (empty: the load alone).
Outcome Verdict(const platform::ChildResult& r, ChannelReader& reader, HungCalls& hung, const std::string& name,
                const Limits& limits) {
    const std::string errors = ErrorText(r.errors);
    const std::function<std::string(std::string)> with_errors = [&](std::string text) {
        const std::size_t from = errors.find_first_not_of("\r\n");
        if (from != std::string::npos) text += "\nstandard error of the check:\n" + errors.substr(from);
        return text;
    };
    if (!r.started) return {Status::kFailed, "the child process could not be started"};
    if (r.timed_out) return TimedOut(r, reader, hung, name, limits, with_errors);
    // What could not be seen fails first: then nothing says the tree was empty.
    if (!r.unseen.empty()) return {Status::kFailed, with_errors(r.unseen)};
    if (const std::string report = SanitizerReport(r.errors); !report.empty())
        return {Status::kFailed, with_errors("a sanitizer's report: " + report)};
    // What the module did to the channel comes first: then nothing on it counts.
    if (const std::string tampered = reader.Tampered(r.channel); !tampered.empty())
        return {Status::kFailed, with_errors(tampered)};
    std::string why;
    const std::optional<Outcome> result = reader.Result(r.channel, why);
    // A crash put in words comes as the result; one that was not, as the
    // signal or exception that ended the child.
    if (result && result->status == Status::kCrashed) return {Status::kCrashed, with_errors(result->details)};
    if (r.crashed) return {Status::kCrashed, with_errors("the child process died: " + r.crash)};
    if (!result)
        return {Status::kFailed, with_errors("the child process ended (exit " + std::to_string(r.exit_code) + ") " +
                                             why + ", before its check was done: something in it (the module) "
                                                   "ended the process")};
    Outcome out = *result;
    if (r.exit_code != 0)
        return {Status::kFailed, with_errors("the child exited with status " + std::to_string(r.exit_code) +
                                             " after its check " + StatusName(out.status) +
                                             (out.details.empty() ? "" : ": " + out.details))};
    // A process the module started and left running fails its check, which
    // has ended it (the preflight's too, which is not a check).
    if (!r.strays.empty() && !name.empty()) {
        const std::string left = LeftRunning(r.strays);
        out.details = Bad(out.status) ? left + "\n" + out.details : left;
        out.status = Status::kFailed;
    }
    if (Bad(out.status) || out.status == Status::kWarning) out.details = with_errors(out.details);
    return out;
}

// Runs one check, or with an empty name the load alone, in a child: start,
// watch, verdict. The child's temporary folders live in a folder of the
// parent's, removed whatever the child did.
Outcome RunInChild(const Options& o, const std::string& name, int timeout_seconds, HungCalls& hung,
                   const std::function<void(int, int)>& progress = {}) {
    std::random_device entropy;
    std::mt19937_64 names(static_cast<uint64_t>(entropy()) << 32 | entropy());
    const Folder work(names);
    const Limits limits = LimitsOf(o, name, timeout_seconds);
    ChannelReader reader(hung, limits.grace, std::chrono::milliseconds(static_cast<int>(limits.stuck_ms)));
    const platform::ChildResult r = Watch(ChildCommandFor(o, name, work.path), limits, reader, work.path, progress);
    return Verdict(r, reader, hung, name, limits);
}

// A check's name against a pattern: * any run of characters, ? any one.
bool Matches(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') return Matches(pattern + 1, name) || (*name != '\0' && Matches(pattern, name + 1));
    return *name != '\0' && (*pattern == '?' || *pattern == *name) && Matches(pattern + 1, name + 1);
}

bool MatchesAny(const std::vector<std::string>& patterns, const char* name) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return Matches(p.c_str(), name); });
}

int Usage(const std::string& what) {
    std::cerr << "kestrel-host validate: " << what << "\n  Run 'kestrel-host validate --help' to see its options.\n";
    return 2;
}

// The checks that did not pass in an earlier report (the --json lines or a
// --report JSON file), and the run's plug-in, seed and rounds where the
// command line does not give them.
bool ReadFailed(Options& o, std::vector<std::string>& failed, std::string& error) {
    const std::string where = platform::Utf8(o.only_failed);
    if (!CheckTextFile(o.only_failed, error)) return false;
    const std::string text = ReadFile(o.only_failed).value_or("");
    std::vector<json> records;
    json head;
    if (const json whole = json::parse(text, nullptr, false); whole.is_object() && whole.contains("checks")) {
        head = whole;
        if (whole["checks"].is_array()) records = whole["checks"].get<std::vector<json>>();
    } else {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            const json j = json::parse(line, nullptr, false);
            if (!j.is_object()) {
                error = where + " is not a report of kestrel-host validate --json or --report";
                return false;
            }
            if (j.value("event", "") == "validate") head = j;
            if (j.contains("check") && j.contains("status")) records.push_back(j);
        }
    }
    if (!head.is_object() || records.empty()) {
        error = where + " is not a report of kestrel-host validate --json or --report";
        return false;
    }
    for (const json& r : records) {
        if (!r.value("check", json()).is_string() || !r.value("status", json()).is_string()) continue;
        if (!Bad(StatusFromName(r["status"].get<std::string>()))) continue;
        failed.push_back(r["check"].get<std::string>());
    }
    if (!o.seed_given && head.value("seed", json()).is_number_unsigned()) o.seed = head["seed"].get<uint64_t>();
    if (!o.rounds_given && head.value("rounds", json()).is_number_integer()) o.rounds = head["rounds"].get<int>();
    if (!o.plugin_given && head.value("plugin", json()).is_string())
        o.plugin = platform::PathFromUtf8(head["plugin"].get<std::string>());
    return true;
}

// Each step of a run below answers the program's exit status when the run
// ends there, and nothing when it goes on.
using Stop = std::optional<int>;

// --list: every check, its scope and the fault it catches.
int List(const Options& o) {
    for (const Check& c : Registry()) {
        if (o.json) {
            std::cout << json{{"check", c.name}, {"description", c.description}, {"scope", ScopeName(c.scope)}}.dump()
                      << "\n";
        } else {
            std::cout << c.name << "  (" << ScopeName(c.scope) << ")\n    " << c.description << "\n";
        }
    }
    return 0;
}

// --only-failed: the checks that did not pass in the earlier report, whose
// plug-in, seed and rounds the run takes where the command line gives none.
Stop ReadOnlyFailed(Options& o, std::vector<std::string>& failed) {
    if (o.only_failed.empty()) return std::nullopt;
    std::string error;
    if (!ReadFailed(o, failed, error)) return Usage("--only-failed: " + error);
    if (failed.empty()) {
        std::cout << "validate: every check passed in " << platform::Utf8(o.only_failed) << "; nothing to rerun\n";
        return 0;
    }
    return std::nullopt;
}

// Every --only and --skip pattern matches a check, and every check named by
// --only-failed is still there.
Stop CheckPatterns(const Options& o, const std::vector<std::string>& failed) {
    auto known = [](const std::string& pattern) {
        return std::any_of(Registry().begin(), Registry().end(),
                           [&](const Check& c) { return Matches(pattern.c_str(), c.name); });
    };
    for (const auto& [option, patterns] : {std::pair{"--only", &o.only}, std::pair{"--skip", &o.skip}})
        for (const std::string& p : *patterns)
            if (!known(p)) return Usage(std::string(option) + ": no check matches '" + p + "' (--list shows them)");
    for (const std::string& name : failed)
        if (!known(name)) return Usage("--only-failed: no check is named '" + name + "' any more");
    return std::nullopt;
}

// The checks the options choose, in the registry's order.
Stop Select(const Options& o, const std::vector<std::string>& failed, std::vector<const Check*>& chosen) {
    for (const Check& c : Registry()) {
        if (!o.only.empty() && !MatchesAny(o.only, c.name)) continue;
        if (MatchesAny(o.skip, c.name)) continue;
        if (!o.only_failed.empty() && std::find(failed.begin(), failed.end(), c.name) == failed.end()) continue;
        if (o.round != 0 && !c.picks_round)
            return Usage(std::string("--round: ") + c.name + " cannot run one round alone; choose a check that can with --only");
        chosen.push_back(&c);
    }
    if (chosen.empty()) return Usage("no check left to run");
    return std::nullopt;
}

// Before any check: the plug-in can be read, the reports can be written,
// the checks' processes can be started, and the library loads at all (one
// clear error instead of every check failing the same way).
Stop Preflight(const Options& o, HungCalls& hung) {
    std::string error;
    if (!CheckTextFile(o.plugin, error)) return Usage("the plug-in: " + error);
    for (const fs::path& report : o.reports) {
        std::error_code ec;
        if (fs::equivalent(report, o.plugin, ec) || fs::equivalent(report, o.only_failed, ec))
            return Usage("--report: " + platform::Utf8(report) + " is the plug-in or the report read; give another file");
    }
    if (!CanWriteReports(o, error)) return Usage("--report: " + error);
    if (const std::string problem = LauncherProblem(); !problem.empty()) {
        std::cerr << "kestrel-host validate: " << problem << "\n";
        return 2;
    }
    if (const std::string notice = platform::TreeNotice(); !notice.empty() && !o.in_process)
        std::cerr << "kestrel-host validate: notice: " << notice << "\n";
    const Outcome loaded = RunInChild(o, "", 30, hung);
    if (const int signal = platform::Interrupted()) platform::EndInterrupted(signal);
    if (loaded.status != Status::kPassed) {
        const bool tampered = loaded.details.rfind(kNotTheValidator, 0) == 0;
        std::cerr << "kestrel-host validate: " << platform::Utf8(o.plugin)
                  << (tampered ? " cannot be validated: while it was loaded to see that it loads, "
                               : " does not load as a plug-in module: ")
                  << Printable(loaded.details) << "\n";
        return 1;
    }
    return std::nullopt;
}

// Runs the chosen checks one after another, each line printed as it ends.
std::vector<Result> RunChecks(const Options& o, const std::vector<const Check*>& chosen, HungCalls& hung,
                              Printer& printer) {
    std::size_t name_width = 0;
    for (const Check* c : chosen) name_width = std::max(name_width, std::string(c->name).size());
    printer.Header(chosen.size());
    ProgressLine progress(std::cout, platform::StdoutIsTerminal());
    std::vector<Result> results;
    for (const Check* c : chosen) {
        if (platform::Interrupted() != 0) break;
        const auto check_start = std::chrono::steady_clock::now();
        auto show = [&](int done, int total) { progress.Show(c->name, done, total); };
        show(0, 0);
        Result r;
        r.check = c;
        r.outcome = o.in_process ? RunHere(o, *c, show) : RunInChild(o, c->name, c->timeout_seconds, hung, show);
        if (platform::Interrupted() != 0) break;  // its folder is gone: the run ends with no report
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - check_start).count();
        if (Bad(r.outcome.status)) r.rerun = RerunCommand(o, *c, c->picks_round ? r.outcome.round : 0);
        progress.Clear();
        printer.Line(r, name_width);
        results.push_back(std::move(r));
    }
    return results;
}

// The summary and the report files; 1 when a check did not pass.
int Report(const Options& o, const std::vector<Result>& results, double seconds, Printer& printer) {
    printer.Summary(results, seconds);
    std::string error;
    if (!WriteReports(o, results, seconds, error)) {
        std::cerr << "kestrel-host validate: --report: " << error << "\n";
        return 2;
    }
    const bool bad = std::any_of(results.begin(), results.end(), [](const Result& r) { return Bad(r.outcome.status); });
    return bad ? 1 : 0;
}

}  // namespace

int Run(const Options& given, const Profile& profile) {
    UseProfile(profile);
    if (!given.child.empty() || given.preflight) return RunChildCheck(given);
    if (given.list) return List(given);
    Options o = given;
    std::vector<std::string> failed;
    std::vector<const Check*> chosen;
    HungCalls hung;
    if (const Stop stop = ReadOnlyFailed(o, failed)) return *stop;
    if (const Stop stop = CheckPatterns(o, failed)) return *stop;
    if (const Stop stop = Select(o, failed, chosen)) return *stop;
    // Interrupted, the run removes its folders and ends as the signal would
    // have ended it, with no report written.
    if (!o.in_process) platform::CatchInterrupts();
    if (const Stop stop = Preflight(o, hung)) return *stop;
    Printer printer(std::cout, o);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Result> results = RunChecks(o, chosen, hung, printer);
    if (const int signal = platform::Interrupted()) platform::EndInterrupted(signal);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Report(o, results, seconds, printer);
}

}  // namespace khost::validate
