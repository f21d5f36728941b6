// kestrel-host validate: a registry of small named checks, each run in a
// child process of the host with a time limit, so a crash or a hang is
// reported as such instead of ending the run. Each check's outcome comes
// back through a result file the parent names, never through the child's
// output, which the module shares. A child that exits with another status
// than 0, or whose standard error holds a sanitizer's report, fails its
// check whatever its result says, with its standard error in the details.
// Every temporary folder a child makes lies in a folder its parent owns and
// removes, so a crashed or killed child leaves nothing behind.
//
// Generic checks hold for any plug-in module of this host; the checks of
// the Kestrel profile (kestrel_profile.h) judge Kestrel's own behaviour and
// say skipped for any other module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace khost::validate {

struct Options {
    std::filesystem::path plugin;
    uint64_t seed = 20261218;
    int rounds = 20;
    bool json = false;
    bool list = false;
    std::string only;
    std::vector<std::string> skip;    // checks not to run
    std::string child;                // run this one check in this process (the child side)
    bool preflight = false;           // the child only loads the plug-in
    std::filesystem::path result;     // where the child writes its outcome
    std::filesystem::path work;       // the parent's folder for the child's temporary folders
    int32_t api_version = 2025200;
    double time_scale = 1.0;  // longer limits under emulation
};

enum class Status { kPassed, kFailed, kSkipped, kWarning, kCrashed, kTimedOut };
const char* StatusName(Status s);

struct Outcome {
    Status status = Status::kPassed;
    std::string details;
};

// What a check gets: the plug-in, the run's seed (each check derives its own
// stream from it), and how many rounds to make.
struct Context {
    std::filesystem::path plugin;
    uint64_t seed = 0;
    int rounds = 0;
    int32_t api_version = 0;
    double time_scale = 1.0;  // for checks that start programs of their own
};

// Which modules a check is for.
enum class Scope { kAnyModule, kKestrel };

struct Check {
    const char* name;
    const char* description;  // the fault it catches, in one line
    Scope scope;
    int timeout_seconds;
    std::function<Outcome(const Context&)> run;
};

// The checks any module must pass, and Kestrel's own.
std::vector<Check> GenericChecks();
std::vector<Check> KestrelChecks();
const std::vector<Check>& Registry();

// Runs the validator; answers the program's exit status.
int Run(const Options& options);

}  // namespace khost::validate
