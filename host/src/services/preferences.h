// The preference store (prefs_get and prefs_store of KhGeneralTable): one
// container per plug-in id, handed out as the host's own, kept in a folder
// between runs when the host was given one.
#pragma once

#include "core/core.h"
#include "core/links.h"
#include "io/prefs_file.h"
#include "services/ports.h"
#include "kh_base.h"

#include <map>
#include <optional>

// Contract types named here only by pointer; the unit that uses one
// includes its header.
struct KhGeneralTable;

namespace khost {

class PreferenceService {
public:
    static constexpr Slot kSlot = Slot::kPreferences;
    // Reads the folder's stored containers, reporting damaged files.
    PreferenceService(Core& core, ContainerAccess& containers);

    void Fill(KhGeneralTable& table) const;

    const std::map<int32_t, ContainerData>& Stored() const { return stored_; }
    // Stores a container for an id (nullopt removes it), as the host's own
    // tools do, and writes the folder.
    void Set(int32_t id, std::optional<ContainerData> data);

private:
    static KhContainer* Get(const KhGeneralTable* self, int32_t id);
    static KhBool Store(const KhGeneralTable* self, int32_t id, const KhContainer* c, int32_t flags);
    bool Save(int32_t id, std::string& error);
    // One prefs-error event for each file put aside or left where it is.
    void Report(const std::vector<DamagedPreferences>& damaged);

    Core& core_;
    ContainerAccess& containers_;
    std::map<int32_t, ContainerData> stored_;
    std::map<int32_t, KhContainer*> handles_;
};

}  // namespace khost
