// What every check of kestrel-host validate is made of: its outcome and
// status, the context it runs in, its scope, and the registry that holds
// them all. A check includes this and not the runner (validator.h).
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

enum class Status { kPassed, kFailed, kSkipped, kWarning, kCrashed, kTimedOut };
const char* StatusName(Status s);
// The status a name stands for; kFailed for a name that is none.
Status StatusFromName(const std::string& name);

struct Outcome {
    Status status = Status::kPassed;
    std::string details;
    int round = 0;  // the round that failed, where one can be rerun alone
};

// What a check gets: the plug-in, the run's seed (each check derives its own
// stream from it), how many rounds to make, and where to say how far it is.
struct Context {
    std::filesystem::path plugin;
    uint64_t seed = 0;
    int rounds = 0;
    int32_t api_version = 0;
    double time_scale = 1.0;  // for checks that start programs of their own
    int round = 0;            // run only this round (checks that pick rounds); 0: all
    std::function<void(int done, int total)> progress;
    void Progress(int done, int total) const {
        if (progress) progress(done, total);
    }
};

// Which modules a check is for.
enum class Scope { kAnyModule, kKestrel };

struct Check {
    const char* name;
    const char* description;  // the fault it catches, in one line
    Scope scope;
    int timeout_seconds;
    std::function<Outcome(const Context&)> run;
    bool picks_round = false;  // each round stands alone, so --round can rerun one
};

// The checks any module must pass, and Kestrel's own.
std::vector<Check> GenericChecks();
std::vector<Check> KestrelChecks();
const std::vector<Check>& Registry();

}  // namespace khost::validate
