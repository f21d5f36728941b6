// The statuses' names, the run's profile and the registry of every check.
#include "validate/check.h"

#include <array>

namespace khost::validate {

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

// StatusFromName searches only this list, so a status missing here would still be written by its
// name but read back as kFailed.
constexpr std::array<Status, 6> kStatuses = {Status::kPassed,  Status::kFailed,  Status::kCrashed,
                                             Status::kTimedOut, Status::kWarning, Status::kSkipped};

}  // namespace

Status StatusFromName(const std::string& name) {
    for (Status s : kStatuses)
        if (name == StatusName(s)) return s;
    return Status::kFailed;
}

namespace {

// Only the address is kept, so the profile handed to UseProfile must outlive every later
// RunProfile call.
const Profile* profile = nullptr;

}  // namespace

void UseProfile(const Profile& p) { profile = &p; }

const Profile& RunProfile() {
    static const Profile kNone;
    return profile != nullptr ? *profile : kNone;
}

const std::vector<Check>& Registry() {
    // Built at the first call and then kept: a UseProfile after that changes what RunProfile
    // returns but not this list. Before any UseProfile, the fallback profile adds no checks and
    // only the generic ones are held.
    static const std::vector<Check> checks = [] {
        std::vector<Check> all = GenericChecks();
        for (const Check& c : RunProfile().checks) all.push_back(c);
        return all;
    }();
    return checks;
}

}  // namespace khost::validate
