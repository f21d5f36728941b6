#include "io/prefs_file.h"

#include "io/files.h"
#include "io/json_values.h"
#include "platform/platform.h"

#include <atomic>
#include <random>

namespace khost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr int kPrefsFormat = 1;
constexpr const char* kLockName = "prefs.lock";
constexpr const char* kTempSuffix = ".tmp";

// Names of a plug-in id's files: prefs-ID.json, and its temporary files
// prefs-ID.json.<unique>.tmp.
std::optional<int32_t> IdOfFile(const std::string& name) {
    if (name.rfind("prefs-", 0) != 0 || name.size() < 6 + 5 || name.compare(name.size() - 5, 5, ".json") != 0)
        return std::nullopt;
    const auto id = ParseDecimal(name.substr(6, name.size() - 6 - 5), INT32_MIN, INT32_MAX);
    if (!id) return std::nullopt;
    return static_cast<int32_t>(*id);
}

bool IsTemporary(const std::string& name) {
    return name.rfind("prefs-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, kTempSuffix) == 0;
}

// A name no other writer, in this process or another, picks.
fs::path TemporaryFor(const fs::path& file) {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t process = [] {
        std::random_device entropy;
        return (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
    }();
    fs::path temp = file;
    temp += "." + std::to_string(process) + "-" + std::to_string(counter++) + kTempSuffix;
    return temp;
}

// The first of prefs-ID.json.damaged, .damaged.2, ... that is free.
fs::path FreeDamagedName(const fs::path& file) {
    for (int n = 1; n < 10000; ++n) {
        fs::path aside = file;
        aside += n == 1 ? std::string(".damaged") : ".damaged." + std::to_string(n);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(aside, ec))) return aside;
    }
    return {};
}

// The folder's lock, or null when the folder is not there (nothing to
// guard) or the lock cannot be had (the error says why).
std::unique_ptr<platform::FileLock> LockFolder(const fs::path& folder, std::string& error) {
    return platform::LockFile(folder / kLockName, error);
}

}  // namespace

fs::path PreferenceFile(const fs::path& folder, int32_t id) {
    return folder / ("prefs-" + std::to_string(id) + ".json");
}

std::optional<ContainerData> ParsePreferences(const std::string& text, int32_t id, std::string& why) {
    auto parsed = ParseJson(text, why);
    if (!parsed) return std::nullopt;
    const json& j = *parsed;
    if (!j.is_object()) {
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
    // Held while files are read and put aside, so no other host's write
    // lands between a read and a rename. A folder the host may not lock is
    // still read.
    std::string lock_error;
    const auto lock = LockFolder(folder, lock_error);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = platform::Utf8(entry.path().filename());
        if (lock && IsTemporary(name)) {
            // Under the lock no write is under way: its writer died.
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
            continue;
        }
        if (IdOfFile(name)) files.push_back(entry.path());
    }
    for (const fs::path& file : files) {
        const int32_t id = *IdOfFile(platform::Utf8(file.filename()));
        std::string text;
        std::string detail;
        const platform::FileStatus status = platform::ReadRegularFile(file, kMaxFileBytes, text, detail);
        if (status == platform::FileStatus::kMissing) continue;  // removed since the folder was listed
        if (status != platform::FileStatus::kOk) {
            // Not damaged, only not usable: left for the user.
            std::string why = "cannot be read: " + detail;
            if (status == platform::FileStatus::kTooLarge)
                why = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB, the most the host reads";
            if (status == platform::FileStatus::kFolder) why = "a folder, not a file";
            if (status == platform::FileStatus::kSpecial) why = "not a regular file (a FIFO, device or socket)";
            damaged.push_back({file, why + "; left where it is", file});
            continue;
        }
        std::string why;
        if (auto data = ParsePreferences(text, id, why)) {
            stored[id] = std::move(*data);
            continue;
        }
        // Keep the damaged file for the user, beside any kept before; start
        // without a container.
        const fs::path aside = FreeDamagedName(file);
        std::error_code moved;
        if (!aside.empty()) fs::rename(file, aside, moved);
        damaged.push_back({file, why, (aside.empty() || moved) ? file : aside});
    }
    return stored;
}

bool SavePreferenceFile(const fs::path& folder, int32_t id, const std::optional<ContainerData>& data,
                        std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const auto lock = LockFolder(folder, error);
    if (!lock) return false;
    const fs::path file = PreferenceFile(folder, id);
    if (!data) {
        fs::remove(file, ec);
        if (ec) error = "cannot remove " + platform::Utf8(file) + ": " + ec.message();
        return !ec;
    }
    const fs::path temp = TemporaryFor(file);
    if (!platform::WriteNewFileDurably(temp, PreferencesText(id, *data), error) ||
        !platform::ReplaceFileDurably(temp, file, error)) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace khost
