// What every check of kestrel-host validate is made of: its outcome and
// status, the context it runs in, its scope, and the registry that holds
// them all. A check includes this and not the runner (validator.h).
//
// Generic checks hold for any plug-in module of this host; a profile's
// checks judge one plug-in's own behaviour and say skipped for any other
// module. The validator holds the generic ones; the program hands it the
// profile (the plug-in's wing, src/kestrel/, makes Kestrel's).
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

// Which modules a check is for: any, or the plug-in of the run's profile.
enum class Scope { kAnyModule, kProfile };

struct Check {
    const char* name;
    const char* description;  // the fault it catches, in one line
    Scope scope;
    int timeout_seconds;
    std::function<Outcome(const Context&)> run;
    bool picks_round = false;  // each round stands alone, so --round can rerun one
};

// One plug-in's rules: its name, whether a module is that plug-in (false
// with the reason when not), and its checks.
struct Profile {
    const char* name = "no plug-in";      // for people: "Kestrel"
    const char* report_class = "";        // its checks' class in a JUnit report
    std::function<bool(const Context&, std::string& why)> applies;
    std::vector<Check> checks;
};

// The checks any module must pass.
std::vector<Check> GenericChecks();
// The profile of this run, set once by Run before anything reads it.
void UseProfile(const Profile& profile);
const Profile& RunProfile();
// Every check of this run: the generic ones, then the profile's.
const std::vector<Check>& Registry();

}  // namespace khost::validate
