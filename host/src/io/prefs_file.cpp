#include "io/prefs_file.h"

#include "io/json_values.h"
#include "io/resource_reader.h"
#include "platform/platform.h"

#include <fstream>

namespace khost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr int kPrefsFormat = 1;
}  // namespace

fs::path PreferenceFile(const fs::path& folder, int32_t id) {
    return folder / ("prefs-" + std::to_string(id) + ".json");
}

std::optional<ContainerData> ParsePreferences(const std::string& text, int32_t id, std::string& why) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    // Every field is type-checked before it is read: a damaged file must be
    // reported, never throw out of the reader.
    if (!j.contains("format") || !j["format"].is_number_integer() || j["format"].get<int64_t>() != kPrefsFormat) {
        why = "unknown format";
        return std::nullopt;
    }
    if (!j.contains("plugin") || !j["plugin"].is_number_integer() || j["plugin"].is_number_unsigned() != (id >= 0) ||
        j["plugin"].get<int64_t>() != id) {
        why = "stored for another plug-in id";
        return std::nullopt;
    }
    if (!j.contains("own_id") || !j["own_id"].is_number_integer() || !j.contains("values") ||
        !j["values"].is_object()) {
        why = "missing own_id or values";
        return std::nullopt;
    }
    const auto own = j["own_id"].get<int64_t>();
    if ((j["own_id"].is_number_unsigned() && j["own_id"].get<uint64_t>() > INT32_MAX) || own < INT32_MIN ||
        own > INT32_MAX) {
        why = "own_id out of range";
        return std::nullopt;
    }
    ContainerData data(static_cast<int32_t>(own));
    if (!EntriesFromJson(j["values"], data, why)) return std::nullopt;
    return data;
}

std::string PreferencesText(int32_t id, const ContainerData& data) {
    const json j = {{"format", kPrefsFormat}, {"plugin", id}, {"own_id", data.OwnId()}, {"values", EntriesToJson(data)}};
    return j.dump(2) + '\n';
}

std::map<int32_t, ContainerData> LoadPreferenceFolder(const fs::path& folder, std::vector<DamagedPreferences>& damaged) {
    std::map<int32_t, ContainerData> stored;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return stored;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = platform::Utf8(entry.path().filename());
        if (name.rfind("prefs-", 0) != 0 || entry.path().extension() != ".json") continue;
        const auto id = ParseDecimal(name.substr(6, name.size() - 6 - 5), INT32_MIN, INT32_MAX);
        if (!id) continue;
        std::string why;
        auto text = ReadFile(entry.path());
        std::optional<ContainerData> data;
        if (!text) {
            why = "cannot be read";
        } else {
            data = ParsePreferences(*text, static_cast<int32_t>(*id), why);
        }
        if (data) {
            stored[static_cast<int32_t>(*id)] = std::move(*data);
            continue;
        }
        // Keep the damaged file for the user; start without a container.
        fs::path aside = entry.path();
        aside += ".damaged";
        fs::rename(entry.path(), aside, ec);
        damaged.push_back({entry.path(), why, ec ? entry.path() : aside});
    }
    return stored;
}

bool SavePreferenceFolder(const fs::path& folder, const std::map<int32_t, ContainerData>& stored, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const auto& [id, data] : stored) {
        const fs::path file = PreferenceFile(folder, id);
        fs::path temp = file;
        temp += ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << PreferencesText(id, data);
            out.flush();
            if (!out) {
                error = "cannot write " + platform::Utf8(temp);
                fs::remove(temp, ec);
                return false;
            }
        }
        // The rename replaces the old file in one step.
        fs::rename(temp, file, ec);
        if (ec) {
            error = "cannot replace " + platform::Utf8(file) + ": " + ec.message();
            fs::remove(temp, ec);
            return false;
        }
    }
    return true;
}

}  // namespace khost
