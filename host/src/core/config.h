// How a stand-in host is set up for one run.
#pragma once

#include <cstdint>
#include <filesystem>

namespace khost {

// The API version the host application of release 2025 reports, which the
// stand-in reports unless told otherwise.
constexpr int32_t kHostApiVersion = 2025200;

// How long a host waits for another program to let go of the preference
// folder's lock before it refuses a store (or reads without the lock): far
// longer than any write holds it, short enough that nobody waits on a
// program that is stuck.
constexpr int kPrefsLockWaitMs = 2000;

struct HostConfig {
    int32_t api_version = kHostApiVersion;
    std::filesystem::path prefs_dir;  // empty: preferences live in memory only
    int prefs_lock_wait_ms = kPrefsLockWaitMs;
    bool launch_files = false;        // open-file really starts the default application
    bool journal = true;              // containers the module makes keep a journal of writes
};

}  // namespace khost
