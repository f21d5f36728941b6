// How a stand-in host is set up for one run.
#pragma once

#include <cstdint>
#include <filesystem>

namespace khost {

// The API version the host application of release 2025 reports, which the
// stand-in reports unless told otherwise.
constexpr int32_t kHostApiVersion = 2025200;

struct HostConfig {
    int32_t api_version = kHostApiVersion;
    std::filesystem::path prefs_dir;  // empty: preferences live in memory only
    bool launch_files = false;        // open-file really starts the default application
    bool journal = true;              // containers the module makes keep a journal of writes
};

}  // namespace khost
