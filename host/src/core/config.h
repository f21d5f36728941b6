// How a stand-in host is set up for one run.
#pragma once

#include <cstdint>
#include <filesystem>

namespace khost {

struct HostConfig {
    int32_t api_version = 2025200;
    std::filesystem::path prefs_dir;  // empty: preferences live in memory only
    bool launch_files = false;        // open-file really starts the default application
    bool journal = true;              // containers the module makes keep a journal of writes
};

}  // namespace khost
