/*
 * Keeps the preference containers by id in stored_ and, when a folder is configured, writes each
 * change through to that id's own file. The constructor loads the folder, Set changes an entry
 * from the host's side, and Get and Store serve the module. handles_ holds at most one view per id
 * onto the data in stored_, so an entry must not be erased while its view is still out.
 */
#include "services/preferences.h"

#include "io/prefs_file.h"
#include "model/events_scene.h"
#include "platform/platform.h"
#include "kh_general.h"

namespace khost {

PreferenceService::PreferenceService(Core& core, ContainerAccess& containers) : core_(core), containers_(containers) {
    // Without a folder the preferences live in memory only: nothing is loaded, and Save answers
    // true without writing.
    if (core_.Config().prefs_dir.empty()) return;
    PreferenceFolder read = LoadPreferenceFolder(core_.Config().prefs_dir, core_.Config().prefs_lock_wait_ms);
    stored_ = std::move(read.stored);
    if (!read.unlocked.empty())
        core_.Log().Add(event::PrefsUnlocked{platform::Utf8(core_.Config().prefs_dir), read.unlocked});
    Report(read.damaged);
}

void PreferenceService::Report(const std::vector<DamagedPreferences>& damaged) {
    for (const DamagedPreferences& d : damaged)
        core_.Log().Add(event::PrefsError{platform::Utf8(d.file), d.why, platform::Utf8(d.kept)});
}

void PreferenceService::Fill(KhGeneralTable& t) const {
    t.prefs_get = Get;
    t.prefs_store = Store;
}

// Writes one id's file; the other ids' files are left alone, so hosts
// sharing the folder do not write back each other's containers.
bool PreferenceService::Save(int32_t id, std::string& error) {
    if (core_.Config().prefs_dir.empty()) return true;
    // An id that is no longer in stored_ is passed on as nullopt, which is how a removal made by
    // Set reaches the file layer.
    auto it = stored_.find(id);
    std::vector<DamagedPreferences> set_aside;
    const bool saved =
        SavePreferenceFile(core_.Config().prefs_dir, id,
                           it == stored_.end() ? std::nullopt : std::optional<ContainerData>(it->second),
                           core_.Config().prefs_lock_wait_ms, set_aside, error);
    Report(set_aside);
    return saved;
}

void PreferenceService::Set(int32_t id, std::optional<ContainerData> data) {
    if (data) {
        stored_[id] = std::move(*data);
    } else {
        // The view refers to the data in stored_, so it is dropped before that entry is erased.
        auto h = handles_.find(id);
        if (h != handles_.end()) {
            containers_.DropView(h->second);
            handles_.erase(h);
        }
        stored_.erase(id);
    }
    std::string error;
    Save(id, error);
}

// [in-call] The host's own container, or null when nothing is stored; the
// module must not free it.
KhContainer* PreferenceService::Get(const KhGeneralTable* self, int32_t id) {
    PreferenceService& p = Enter<PreferenceService>(self);
    auto it = p.stored_.find(id);
    if (it == p.stored_.end()) return nullptr;
    auto handle = p.handles_.find(id);
    // Repeated calls for one id answer the same handle, which stays in use until Set removes the
    // entry.
    if (handle != p.handles_.end()) return handle->second;
    KhContainer* c = p.containers_.HostView(it->second);
    p.handles_[id] = c;
    return c;
}

// [in-call] Keeps a copy; a store that cannot be written answers false and
// keeps the last good container.
KhBool PreferenceService::Store(const KhGeneralTable* self, int32_t id, const KhContainer* c, int32_t flags) {
    PreferenceService& p = Enter<PreferenceService>(self);
    const ContainerData* src = p.containers_.Data(c, "prefs_store");
    if (src == nullptr) return KH_FALSE;
    if (flags != 0) p.core_.Violation("prefs_store with flags other than 0");
    // With a fault set, stored_ and the file stay untouched, and the event below shows a failed
    // store without an error text.
    bool ok = !p.core_.TakeFault(Fault::kStore);
    std::string error;
    if (ok) {
        // Save reads from stored_, so the entry has to change before the write; the earlier
        // container is kept aside to be put back if the write fails.
        std::optional<ContainerData> previous;
        if (auto it = p.stored_.find(id); it != p.stored_.end()) previous = it->second;
        ContainerData& stored = p.stored_[id];
        stored = ContainerData(src->OwnId());
        stored.AssignEntries(src->Entries());
        ok = p.Save(id, error);
        if (!ok) {
            if (previous) {
                p.stored_[id] = std::move(*previous);
            } else {
                // The entry was created by this call, so Get cannot have handed out a view onto
                // it.
                p.stored_.erase(id);
            }
        }
    }
    event::PrefsStore e{id, *src, ok, std::nullopt};
    if (!error.empty()) e.error = error;
    p.core_.Log().Add(std::move(e));
    return ok ? KH_TRUE : KH_FALSE;
}

}  // namespace khost
