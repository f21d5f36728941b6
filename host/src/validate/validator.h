// kestrel-host validate: a registry of small named checks, each run in a
// child process of the host with a time limit, so a crash or a hang is
// reported as such instead of ending the run. Each check's outcome comes
// back through a channel of its own (child.h), never through the child's
// output, which the module shares. A child that exits with another status
// than 0, or whose standard error holds a sanitizer's report, fails its
// check whatever its result says, with its standard error in the details.
// Every temporary folder a child makes lies in a folder its parent owns and
// removes, so a crashed or killed child leaves nothing behind.
//
// This is the runner's side: its options and its entry. What a check is
// made of lies in check.h.
#pragma once

#include "core/config.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace khost::validate {

struct Options {
    static constexpr uint64_t kDefaultSeed = 20261218;
    static constexpr int kDefaultRounds = 20;
    static constexpr int32_t kDefaultApiVersion = kHostApiVersion;
    std::filesystem::path plugin;
    uint64_t seed = kDefaultSeed;
    int rounds = kDefaultRounds;
    int round = 0;                    // rerun only this round of a check that picks rounds
    bool json = false;
    bool verbose = false;             // every check's reason whole, not cut to one terminal line
    bool list = false;
    std::vector<std::string> only;    // patterns of the checks to run (* and ?); empty: all
    std::vector<std::string> skip;    // patterns of the checks not to run
    std::filesystem::path only_failed;             // an earlier --json report: rerun what failed there
    std::vector<std::filesystem::path> reports;    // report files: JUnit XML for *.xml, else JSON
    bool in_process = false;          // run the checks in this process (to attach a debugger)
    bool plugin_given = false, seed_given = false, rounds_given = false;  // --only-failed takes the rest
    std::string child;                // run this one check in this process (the child side)
    bool preflight = false;           // the child only loads the plug-in
    std::filesystem::path work;       // the parent's folder for the child's temporary folders
    int32_t api_version = kDefaultApiVersion;
    double time_scale = 1.0;  // longer limits under emulation
};

struct Profile;

// Runs the validator with the generic checks and the profile's; answers the
// program's exit status.
int Run(const Options& options, const Profile& profile);

}  // namespace khost::validate
