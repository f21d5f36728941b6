// The preference store: one container per plug-in id, handed out as the
// host's own, kept in a folder between runs when one is given. Files are
// written atomically; a damaged file is reported, kept aside and treated as
// no stored container.
#include "host.h"
#include "host_impl.h"

#include <fstream>

namespace khost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// SavePreferences writes this number and ParsePreferences accepts no other. Raising it without
// reading the old format too would make existing files count as damaged and be set aside.
constexpr int kPrefsFormat = 1;

// LoadPreferences takes this name apart again, so prefix and extension must change in both places.
// A negative id works: -5 gives "prefs--5.json", whose number part is "-5".
fs::path PrefsFile(const fs::path& dir, int32_t id) { return dir / ("prefs-" + std::to_string(id) + ".json"); }

}  // namespace

// Parses one stored container; nullopt with a reason when it is damaged.
std::optional<ContainerData> ParsePreferences(const std::string& text, int32_t id, std::string& why) {
    // The false argument turns off exceptions, so bad syntax comes back as a discarded value.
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
    // The parser keeps non-negative integers as unsigned and negative ones as signed, so the sign
    // test compares that with the id. Without it, 18446744073709551615 would wrap to -1 in
    // get<int64_t> and pass as plug-in id -1.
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
    // Unsigned values are tested in their own type first, because one above the int64 range would
    // already have wrapped in own: 18446744073709551615 reads there as -1 and would pass both
    // range tests.
    if ((j["own_id"].is_number_unsigned() && j["own_id"].get<uint64_t>() > INT32_MAX) || own < INT32_MIN ||
        own > INT32_MAX) {
        why = "own_id out of range";
        return std::nullopt;
    }
    ContainerData data(static_cast<int32_t>(own));
    for (const auto& [key, value] : j["values"].items()) {
        std::size_t used = 0;
        long long k = 0;
        try {
            k = std::stoll(key, &used);
        } catch (...) {
            // stoll throws on text without a number and on overflow; used = 0 then fails the
            // length test below. That test also refuses "12a", where only 2 of 3 characters are
            // used. An empty key needs its own test, since 0 equals its length.
            used = 0;
        }
        if (used != key.size() || key.empty() || k < INT32_MIN || k > INT32_MAX) {
            why = "key '" + key + "' is not a 32-bit integer";
            return std::nullopt;
        }
        // One value of an unsupported kind rejects the whole file, so a container is never loaded
        // with some keys missing.
        auto v = FromJson(value);
        if (!v) {
            why = "value under key " + key + " is not a boolean, 32-bit integer or float";
            return std::nullopt;
        }
        data.Set(static_cast<int32_t>(k), *v);
    }
    return data;
}

void Host::LoadPreferences() {
    if (config_.prefs_dir.empty()) return;
    std::error_code ec;
    // A missing folder is no error: there is nothing to load, and SavePreferences creates the
    // folder when needed.
    if (!fs::is_directory(config_.prefs_dir, ec)) return;
    for (const auto& entry : fs::directory_iterator(config_.prefs_dir, ec)) {
        const std::string name = platform::Utf8(entry.path().filename());
        // extension() looks at the last suffix only, so leftover "prefs-42.json.tmp" and set-aside
        // "prefs-42.json.damaged" files are passed over.
        if (name.rfind("prefs-", 0) != 0 || entry.path().extension() != ".json") continue;
        // 6 is the length of "prefs-" and 5 that of ".json". For "prefs-42.json", 13 characters,
        // this takes 13 - 6 - 5 = 2 from position 6: "42". Both parts were just checked, so the
        // count cannot go below 0.
        const std::string number = name.substr(6, name.size() - 6 - 5);
        int32_t id = 0;
        try {
            std::size_t used = 0;
            id = static_cast<int32_t>(std::stol(number, &used));
            // Names such as "prefs-7x.json" are not the store's own, so they are skipped without a
            // report and left in place.
            if (used != number.size()) continue;
        } catch (...) {
            continue;
        }
        std::string why;
        auto text = ReadFile(entry.path());
        std::optional<ContainerData> data;
        if (!text) {
            why = "cannot be read";
        } else {
            // The id from the file name must match the one inside, so a file renamed to another
            // plug-in's id is refused.
            data = ParsePreferences(*text, id, why);
        }
        if (data) {
            prefs_[id] = std::move(*data);
            continue;
        }
        // Keep the damaged file for the user; start without a container.
        fs::path aside = entry.path();
        // += appends to the whole name, giving "prefs-42.json.damaged", and that new ending keeps
        // the file from being picked up on the next load.
        aside += ".damaged";
        fs::rename(entry.path(), aside, ec);
        // If the rename failed, the file is still at its old path, and "kept" names that path
        // instead.
        transcript_.Add({{"event", "prefs-error"},
                         {"path", platform::Utf8(entry.path())},
                         {"text", why},
                         {"kept", ec ? platform::Utf8(entry.path()) : platform::Utf8(aside)}});
    }
}

// Writes the whole store, not just the container that changed, and stops at the first failure.
// Files replaced before that point keep their new content.
bool Host::SavePreferences(std::string& error) {
    if (config_.prefs_dir.empty()) return true;
    std::error_code ec;
    // The error is not tested here: if the folder could not be made, opening the temporary file
    // below fails and reports it.
    fs::create_directories(config_.prefs_dir, ec);
    for (const auto& [id, data] : prefs_) {
        const json j = {{"format", kPrefsFormat}, {"plugin", id}, {"own_id", data.OwnId()}, {"values", data.ToJson()}};
        const fs::path file = PrefsFile(config_.prefs_dir, id);
        // The temporary file sits beside its target, so the rename stays within one file system
        // and can replace the file in one step.
        fs::path temp = file;
        temp += ".tmp";
        {
            // The inner block closes the stream before the rename, since Windows does not normally
            // let an open file be renamed.
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << j.dump(2) << '\n';
            // Flushing first makes buffered write errors, such as a full disk, show in the test
            // that follows.
            out.flush();
            if (!out) {
                error = "cannot write " + platform::Utf8(temp);
                fs::remove(temp, ec);
                return false;
            }
        }
        // The rename replaces the old file in one step: a crash leaves the
        // old file or the new one, never half of either.
        fs::rename(temp, file, ec);
        if (ec) {
            // The message is built before the clean-up, because remove overwrites ec.
            error = "cannot replace " + platform::Utf8(file) + ": " + ec.message();
            fs::remove(temp, ec);
            return false;
        }
    }
    return true;
}

void Host::SetPreferences(int32_t id, std::optional<ContainerData> data) {
    if (data) {
        prefs_[id] = std::move(*data);
    } else {
        // A handle from PrefsGet points straight at the entry in prefs_, so it must be erased
        // before the entry or it would be left pointing at freed data. The other branch assigns in
        // place, which keeps an existing handle valid.
        auto h = prefs_handles_.find(id);
        if (h != prefs_handles_.end()) {
            containers_.Erase(h->second);
            prefs_handles_.erase(h);
        }
        prefs_.erase(id);
        std::error_code ec;
        // SavePreferences only writes entries that exist, so a dropped container's file has to be
        // removed here or the next load would bring it back.
        if (!config_.prefs_dir.empty()) fs::remove(PrefsFile(config_.prefs_dir, id), ec);
    }
    std::string error;
    SavePreferences(error);
}

KhContainer* Host::Impl::PrefsGet(const KhGeneralTable* self, int32_t id) {
    Host& h = Of(self);
    auto it = h.prefs_.find(id);
    if (it == h.prefs_.end()) return nullptr;
    // Repeated requests get the same handle, so the table does not grow with each call and
    // SetPreferences has just one handle to drop per id.
    auto handle = h.prefs_handles_.find(id);
    if (handle != h.prefs_handles_.end()) return handle->second;
    ContainerObj obj;
    // The handle borrows the stored entry itself, not a copy, and module_owned = false makes
    // ContainerFree refuse it.
    obj.data = &it->second;
    obj.module_owned = false;
    KhContainer* c = h.containers_.Insert<KhContainer>(std::move(obj));
    h.prefs_handles_[id] = c;
    return c;
}

KhBool Host::Impl::PrefsStore(const KhGeneralTable* self, int32_t id, const KhContainer* c, int32_t flags) {
    Host& h = Of(self);
    ContainerData* src = Data(h, c, "prefs_store");
    if (src == nullptr) return KH_FALSE;
    // Nonzero flags are reported, but the store still goes ahead.
    if (flags != 0) h.Violation("prefs_store with flags other than 0");
    bool ok = !h.TakeFault(Fault::kStore);
    std::string error;
    if (ok) {
        std::optional<ContainerData> previous;
        // A copy of the old container is taken before the entry is overwritten, so a failed save
        // can put it back.
        if (auto it = h.prefs_.find(id); it != h.prefs_.end()) previous = it->second;
        ContainerData& stored = h.prefs_[id];
        stored = ContainerData(src->OwnId());
        for (const auto& [k, v] : src->Entries()) stored.Set(k, v);
        ok = h.SavePreferences(error);
        if (!ok) {
            // The store failed as a whole: the last good container stays.
            if (previous) {
                h.prefs_[id] = std::move(*previous);
            } else {
                // The entry was created by this very call, so PrefsGet has not handed out a handle
                // to it and it can simply go.
                h.prefs_.erase(id);
            }
        }
    }
    // Failed stores are recorded too, with answer false; an error text is added only when writing
    // failed, not when the fault was taken.
    json e = {{"event", "prefs-store"}, {"id", id}, {"values", src->ToJson()}, {"answer", ok}};
    if (!error.empty()) e["error"] = error;
    h.transcript_.Add(std::move(e));
    return ok ? KH_TRUE : KH_FALSE;
}

KhBool Host::Impl::OpenFile(const KhGeneralTable* self, const char* path) {
    Host& h = Of(self);
    // A null path breaks the contract and is reported; a path to a missing file is an ordinary
    // "no" that is only recorded.
    if (path == nullptr) {
        h.Violation("open_file without a path");
        return KH_FALSE;
    }
    std::error_code ec;
    const bool exists = fs::is_regular_file(platform::PathFromUtf8(path), ec);
    json e = {{"event", "open-file"}, {"path", std::string(path)}, {"exists", exists}};
    // Without launch_files nothing is started and the answer just says whether the file exists.
    // With it, the answer is whether the launch worked.
    bool ok = exists;
    if (exists && h.config_.launch_files) {
        std::string error;
        ok = platform::OpenWithDefaultApplication(platform::PathFromUtf8(path), error);
        e["launched"] = ok;
        if (!ok) e["error"] = error;
    }
    h.transcript_.Add(std::move(e));
    return ok ? KH_TRUE : KH_FALSE;
}

}  // namespace khost
