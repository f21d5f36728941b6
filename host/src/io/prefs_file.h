// Preference files: one JSON file per plug-in id in the preference folder,
// keeping every entry's type. Files are written to a temporary file and
// renamed over the old one, so a crash leaves the old file or the new one,
// never half of either; a damaged file is put aside, not lost.
#pragma once

#include "core/values.h"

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
    std::filesystem::path kept;  // where it was put aside (the file itself when it could not be moved)
};

// Reads every preference file of a folder; damaged ones are renamed aside
// and reported.
std::map<int32_t, ContainerData> LoadPreferenceFolder(const std::filesystem::path& folder,
                                                      std::vector<DamagedPreferences>& damaged);
// Writes every container; false with a message when one cannot be written.
bool SavePreferenceFolder(const std::filesystem::path& folder, const std::map<int32_t, ContainerData>& stored,
                          std::string& error);

}  // namespace khost
