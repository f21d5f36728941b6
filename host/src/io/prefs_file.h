// Preference files: one JSON file per plug-in id in the preference folder,
// keeping every entry's type. Several hosts may share one folder: every
// read and write of the folder holds its lock (prefs.lock), each write goes
// to a temporary file of its own that reaches the disk before it is renamed
// over the old one, so a crash or another host never leaves half a file. A
// damaged file is put aside, never lost.
#pragma once

#include "model/values.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace khost {

// Reads one stored container; nullopt with the reason when it is damaged.
std::optional<ContainerData> ParsePreferences(const std::string& text, int32_t id, std::string& why);
// The file's text for a container.
std::string PreferencesText(int32_t id, const ContainerData& data);

std::filesystem::path PreferenceFile(const std::filesystem::path& folder, int32_t id);

// A stored file the folder could not use.
struct DamagedPreferences {
    std::filesystem::path file;
    std::string why;
    // Where it is now: the .damaged or .unread name it was moved to, or the
    // file itself when it could not be moved.
    std::filesystem::path kept;
};

// What reading a folder found.
struct PreferenceFolder {
    std::map<int32_t, ContainerData> stored;
    std::vector<DamagedPreferences> damaged;
    std::string unlocked;  // why the folder was read without its lock, when it was
};

// Reads every preference file of a folder, waiting at most lock_wait_ms for
// its lock. A damaged one is renamed aside
// (prefs-ID.json.damaged, then .damaged.2 and on, so no earlier copy is
// replaced); one the host may not read, or that is no regular file or too
// large, is renamed to prefs-ID.json.unread (and on), or left where it is
// when it cannot be moved. Temporary files that a host which died mid-write
// left behind are removed (only the host's own, and only under the lock).
PreferenceFolder LoadPreferenceFolder(const std::filesystem::path& folder, int lock_wait_ms);
// Writes one container (nullopt removes its file), waiting at most
// lock_wait_ms for the folder's lock (else refused); false with a message
// when it cannot be written, the old file then untouched. A file there that
// cannot be read is moved aside first (into set_aside); if it cannot be,
// the store is refused rather than replace it.
bool SavePreferenceFile(const std::filesystem::path& folder, int32_t id, const std::optional<ContainerData>& data,
                        int lock_wait_ms, std::vector<DamagedPreferences>& set_aside, std::string& error);

}  // namespace khost
