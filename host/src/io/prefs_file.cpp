#include "io/prefs_file.h"

#include "io/files.h"
#include "io/json_values.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <string_view>

namespace khost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr int kPrefsFormat = 1;
constexpr const char* kLockName = "prefs.lock";
// What follows prefs-ID.json in the name of a temporary file of this host:
// a name no user would pick (the user's prefs-notes.tmp is left alone).
constexpr std::string_view kTempMark = ".kestrel-host-";
constexpr std::string_view kTempSuffix = ".tmp";

// The plug-in id of a stored file's name, prefs-ID.json.
std::optional<int32_t> IdOfFile(const std::string& name) {
    if (name.rfind("prefs-", 0) != 0 || name.size() < 6 + 5 || name.compare(name.size() - 5, 5, ".json") != 0)
        return std::nullopt;
    const auto id = ParseDecimal(name.substr(6, name.size() - 6 - 5), INT32_MIN, INT32_MAX);
    if (!id) return std::nullopt;
    return static_cast<int32_t>(*id);
}

// A temporary file of this host, and only that: prefs-ID.json, the mark, 16
// hexadecimal digits, '-', a decimal counter, .tmp.
bool IsTemporary(const std::string& name) {
    const std::size_t mark = name.find(kTempMark);
    if (mark == std::string::npos || !IdOfFile(name.substr(0, mark))) return false;
    const std::string rest = name.substr(mark + kTempMark.size());
    if (rest.size() < 16 + 1 + 1 + kTempSuffix.size() || !rest.ends_with(kTempSuffix) || rest[16] != '-') return false;
    const std::string counter = rest.substr(17, rest.size() - 17 - kTempSuffix.size());
    return rest.find_first_not_of("0123456789abcdef") >= 16 &&
           counter.find_first_not_of("0123456789") == std::string::npos;
}

// A name no other writer, in this process or another, picks.
fs::path TemporaryFor(const fs::path& file) {
    static std::atomic<uint64_t> counter{0};
    static const std::string process = [] {
        std::random_device entropy;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx",
                      static_cast<unsigned long long>((static_cast<uint64_t>(entropy()) << 32) ^ entropy()));
        return std::string(hex);
    }();
    fs::path temp = file;
    temp += std::string(kTempMark) + process + "-" + std::to_string(counter++) + std::string(kTempSuffix);
    return temp;
}

// The first of FILE.SUFFIX, FILE.SUFFIX.2, ... that is free.
fs::path FreeNameBeside(const fs::path& file, const std::string& suffix) {
    for (int n = 1; n < 10000; ++n) {
        fs::path aside = file;
        aside += n == 1 ? "." + suffix : "." + suffix + "." + std::to_string(n);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(aside, ec))) return aside;
    }
    return {};
}

// Renames file to the first free name with suffix beside it; the new name,
// or empty when it could not be moved.
fs::path MoveAside(const fs::path& file, const std::string& suffix) {
    const fs::path aside = FreeNameBeside(file, suffix);
    std::error_code moved;
    if (!aside.empty()) fs::rename(file, aside, moved);
    return (aside.empty() || moved) ? fs::path() : aside;
}

// Moves a stored file that cannot be used aside (prefs-ID.json.unread, then
// .unread.2 and on), so nothing replaces it: the user may still want it.
// Where it went, or empty when it stays where it is.
fs::path KeepUnusable(const fs::path& file) { return MoveAside(file, "unread"); }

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
    if (!j.contains("plugin")) {
        why = "the plugin field is missing";
        return std::nullopt;
    }
    if (!j["plugin"].is_number_integer()) {
        why = "the plugin field is not an integer";
        return std::nullopt;
    }
    if (j["plugin"].is_number_unsigned() != (id >= 0) || j["plugin"].get<int64_t>() != id) {
        why = "stored for another plug-in id (" + j["plugin"].dump() + ", not " + std::to_string(id) + ")";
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

PreferenceFolder LoadPreferenceFolder(const fs::path& folder, int lock_wait_ms) {
    PreferenceFolder read;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return read;
    // Held while files are read and put aside, so no other host's write
    // lands between a read and a rename. A folder whose lock another program
    // keeps, or that cannot hold one, is still read, without it.
    std::string lock_error;
    platform::LockFailure lock_failure = platform::LockFailure::kNone;
    const auto lock = platform::LockFile(folder / kLockName, lock_wait_ms, lock_failure, lock_error);
    if (lock_failure == platform::LockFailure::kBusy)
        read.unlocked = lock_error + "; the folder was read without it, so a store of that program may be half seen";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = platform::Utf8(entry.path().filename());
        if (IsTemporary(name)) {
            // Under the lock no write is under way: its writer died.
            std::error_code ignored;
            if (lock) fs::remove(entry.path(), ignored);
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
        if (const std::string why = WhyUnreadable(status, detail); !why.empty()) {
            // Not damaged, only not usable: kept for the user, aside if it
            // can be moved (else a store leaves it alone and is refused).
            const fs::path aside = KeepUnusable(file);
            read.damaged.push_back({file, why + (aside.empty() ? "; left where it is" : "; moved aside"),
                                    aside.empty() ? file : aside});
            continue;
        }
        std::string why;
        if (auto data = ParsePreferences(text, id, why)) {
            read.stored[id] = std::move(*data);
            continue;
        }
        // Keep the damaged file for the user, beside any kept before; start
        // without a container.
        const fs::path aside = MoveAside(file, "damaged");
        read.damaged.push_back({file, why, aside.empty() ? file : aside});
    }
    return read;
}

bool SavePreferenceFile(const fs::path& folder, int32_t id, const std::optional<ContainerData>& data,
                        int lock_wait_ms, std::vector<DamagedPreferences>& set_aside, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    platform::LockFailure lock_failure = platform::LockFailure::kNone;
    const auto lock = platform::LockFile(folder / kLockName, lock_wait_ms, lock_failure, error);
    if (!lock) return false;
    const fs::path file = PreferenceFile(folder, id);
    // A file there that cannot be read is the user's to look at, never
    // replaced: moved aside first, or the store is refused.
    {
        std::string text;
        std::string detail;
        const platform::FileStatus status = platform::ReadRegularFile(file, kMaxFileBytes, text, detail);
        if (const std::string why = WhyUnreadable(status, detail); !why.empty()) {
            const fs::path aside = KeepUnusable(file);
            if (aside.empty()) {
                error = platform::Utf8(file) + ": " + why + "; it cannot be moved aside, and the store would replace it";
                return false;
            }
            set_aside.push_back({file, why + "; moved aside", aside});
        }
    }
    if (!data) {
        fs::remove(file, ec);
        if (ec) error = "cannot remove " + platform::Utf8(file) + ": " + ec.message();
        return !ec;
    }
    // A link stays, and the file it names is replaced, atomically: the
    // temporary file lies beside that file, on its file system.
    const fs::path target = FileALinkNames(file);
    if (target.empty()) {
        error = platform::Utf8(file) + " is a symbolic link in a chain of links that does not end";
        return false;
    }
    const fs::path temp = TemporaryFor(target);
    if (!platform::WriteNewFileDurably(temp, PreferencesText(id, *data), error) ||
        !platform::ReplaceFileDurably(temp, target, error)) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace khost
