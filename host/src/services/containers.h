// Containers and description identifiers (KhContainerTable and the
// identifier part of KhSceneTable). A container the module makes is its own
// and must be freed before the call that made it returns; the host's own
// containers (a node's settings, the stored preferences) are views the
// module borrows.
#pragma once

#include "core/core.h"
#include "core/links.h"
#include "model/values.h"
#include "services/ports.h"
#include "kh_base.h"

#include <memory>
#include <string>

// Contract types named here only by pointer; the unit that uses one
// includes its header.
struct KhContainerTable;
struct KhSceneTable;
struct KhDescId;

namespace khost {

class ContainerService : public ContainerAccess, public Ledger, public CallObserver {
public:
    static constexpr Slot kSlot = Slot::kContainers;
    explicit ContainerService(Core& core) : core_(core) {}

    void Fill(KhContainerTable& table) const;
    void Fill(KhSceneTable& table) const;  // descid_create, descid_free

    ContainerData* Data(const KhContainer* handle, const char* op) override;
    const ContainerData* Peek(const void* handle) override;
    KhContainer* HostView(ContainerData& data) override;
    void DropView(KhContainer* handle) override;
    const DescIdObj* PeekDescId(const void* object) override;

    std::size_t Held() const override;
    void ReclaimAtUnload() override;
    void OnCallReturned(uint64_t call) override;

private:
    struct ContainerObj {
        std::unique_ptr<ContainerData> own;  // module-made containers keep their data here
        ContainerData* data = nullptr;       // what the handle reads and writes
        bool module_owned = false;
        uint64_t created_in = 0;  // the top-level call that made it
        CallName created_by;      // its name, for messages
        bool reported = false;    // kept past its call, and said so once
    };

    static KhContainer* Create(const KhContainerTable* self, int32_t own_id);
    static void Free(const KhContainerTable* self, KhContainer* c);
    static KhBool Copy(const KhContainerTable* self, KhContainer* target, const KhContainer* source);
    static int32_t OwnId(const KhContainerTable* self, const KhContainer* c);
    static int32_t GetInt32(const KhContainerTable* self, const KhContainer* c, int32_t key, int32_t fallback);
    static KhBool GetBool(const KhContainerTable* self, const KhContainer* c, int32_t key, KhBool fallback);
    static double GetFloat(const KhContainerTable* self, const KhContainer* c, int32_t key, double fallback);
    static KhBool SetInt32(const KhContainerTable* self, KhContainer* c, int32_t key, int32_t v);
    static KhBool SetBool(const KhContainerTable* self, KhContainer* c, int32_t key, KhBool v);
    static KhBool SetFloat(const KhContainerTable* self, KhContainer* c, int32_t key, double v);
    static KhBool DescIdCreate(const KhSceneTable* self, int32_t level, int32_t type, int32_t creator, KhDescId* out);
    static void DescIdFree(const KhSceneTable* self, KhDescId* id);

    template <class T>
    static T Get(const KhContainerTable* self, const KhContainer* c, int32_t key, T fallback, const char* op);
    static KhBool Set(const KhContainerTable* self, KhContainer* c, int32_t key, const Value& v, const char* op);

    Core& core_;
    HandleTable<ContainerObj> containers_{Kind::kContainer};
    HandleTable<DescIdObj> descids_{Kind::kDescId};
};

}  // namespace khost
