/*
 * Gives modules containers and description identifiers as handles into two tables, containers_ and
 * descids_. The entry points find the service through Enter, have Core check the handle, then work
 * on the data behind it. A container entry either owns its data, when the module created it, or
 * only points at data of the host. The module_owned flag decides whether the module may free it
 * and whether it counts as unfreed. OnCallReturned reports containers that outlive the call that
 * made them, and ReclaimAtUnload removes the rest.
 */
#include "services/containers.h"

#include "kh_container.h"
#include "kh_scene.h"

namespace khost {

void ContainerService::Fill(KhContainerTable& t) const {
    t.create = Create;
    t.free_container = Free;
    t.copy = Copy;
    t.own_id = OwnId;
    t.get_int32 = GetInt32;
    t.get_bool = GetBool;
    t.get_float = GetFloat;
    t.set_int32 = SetInt32;
    t.set_bool = SetBool;
    t.set_float = SetFloat;
}

void ContainerService::Fill(KhSceneTable& t) const {
    t.descid_create = DescIdCreate;
    t.descid_free = DescIdFree;
}

// --- For other services ------------------------------------------------------

ContainerData* ContainerService::Data(const KhContainer* handle, const char* op) {
    // Null when Check does not accept the handle, so callers must test the result. The op text
    // names the operation for Check.
    ContainerObj* obj = core_.Check(containers_, handle, op);
    return obj ? obj->data : nullptr;
}

// Looks the handle up without going through Check, and drops the reason for a miss: an unknown
// handle just gives null.
const ContainerData* ContainerService::Peek(const void* handle) {
    if (handle == nullptr) return nullptr;
    Lookup why = Lookup::kLive;
    const ContainerObj* obj = containers_.Find(handle, why);
    return obj ? obj->data : nullptr;
}

// The entry borrows the data and owns nothing, so the data must outlive the handle, until DropView
// removes it.
KhContainer* ContainerService::HostView(ContainerData& data) {
    ContainerObj obj;
    obj.data = &data;
    return containers_.Insert<KhContainer>(std::move(obj));
}

// Removes only the entry; the host's data behind it stays.
void ContainerService::DropView(KhContainer* handle) { containers_.Erase(handle); }

const DescIdObj* ContainerService::PeekDescId(const void* object) {
    if (object == nullptr) return nullptr;
    Lookup why = Lookup::kLive;
    return descids_.Find(object, why);
}

// --- The container table -------------------------------------------------------

KhContainer* ContainerService::Create(const KhContainerTable* self, int32_t own_id) {
    ContainerService& s = Enter<ContainerService>(self);
    if (s.core_.TakeFault(Fault::kContainer)) return nullptr;
    ContainerObj obj;
    // The data lives on the heap, so the plain pointer in obj.data stays right when obj is moved
    // into the table.
    obj.own = std::make_unique<ContainerData>(own_id);
    obj.own->SetJournal(s.core_.Config().journal);
    obj.data = obj.own.get();
    obj.module_owned = true;
    // OnCallReturned compares this with the call that is ending, and uses created_by for the text
    // of its report.
    obj.created_in = s.core_.CurrentTopCall();
    obj.created_by = s.core_.Current();
    return s.containers_.Insert<KhContainer>(std::move(obj));
}

void ContainerService::Free(const KhContainerTable* self, KhContainer* c) {
    ContainerService& s = Enter<ContainerService>(self);
    if (c == nullptr) return;
    ContainerObj* obj = s.core_.Check(s.containers_, c, "container free");
    if (obj == nullptr) return;
    // A view of host data is reported and left in the table, so the host can go on using its
    // handle.
    if (!obj->module_owned) {
        s.core_.Violation("the module freed container #" +
                          std::to_string(HandleTable<ContainerObj>::SerialOf(c)) + ", which the host owns");
        return;
    }
    s.containers_.Erase(c);
}

KhBool ContainerService::Copy(const KhContainerTable* self, KhContainer* target, const KhContainer* source) {
    ContainerService& s = Enter<ContainerService>(self);
    ContainerData* t = s.Data(target, "container copy (target)");
    // Both handles are looked up before either result is tested, so a bad target does not hide a
    // bad source.
    ContainerData* from = s.Data(source, "container copy (source)");
    if (t == nullptr || from == nullptr) return KH_FALSE;
    if (s.core_.TakeFault(Fault::kCopy)) return KH_FALSE;  // the target stays as it was
    // Compares the data and not the handles, so two handles to the same data also count as a copy
    // onto itself, which succeeds with nothing to do.
    if (t == from) return KH_TRUE;
    t->AssignFrom(*from);
    return KH_TRUE;
}

// A handle that is not accepted gives 0.
int32_t ContainerService::OwnId(const KhContainerTable* self, const KhContainer* c) {
    ContainerService& s = Enter<ContainerService>(self);
    ContainerData* d = s.Data(c, "container own_id");
    return d ? d->OwnId() : 0;
}

// A typed read answers the fallback when the key is missing or holds
// another type.
template <class T>
T ContainerService::Get(const KhContainerTable* self, const KhContainer* c, int32_t key, T fallback, const char* op) {
    ContainerService& s = Enter<ContainerService>(self);
    ContainerData* d = s.Data(c, op);
    if (d == nullptr) return fallback;
    const Value* v = d->Find(key);
    if (v == nullptr) return fallback;
    // The type must match exactly and nothing is converted: a key written by SetInt32 and read by
    // GetFloat gives the fallback.
    if (const T* t = std::get_if<T>(v)) return *t;
    return fallback;
}

int32_t ContainerService::GetInt32(const KhContainerTable* self, const KhContainer* c, int32_t key, int32_t fallback) {
    return Get<int32_t>(self, c, key, fallback, "container get_int32");
}

KhBool ContainerService::GetBool(const KhContainerTable* self, const KhContainer* c, int32_t key, KhBool fallback) {
    // Entries hold a C++ bool, so the fallback is turned into one and the result back. A fallback
    // other than KH_FALSE comes back as KH_TRUE.
    return Get<bool>(self, c, key, fallback != KH_FALSE, "container get_bool") ? KH_TRUE : KH_FALSE;
}

double ContainerService::GetFloat(const KhContainerTable* self, const KhContainer* c, int32_t key, double fallback) {
    return Get<double>(self, c, key, fallback, "container get_float");
}

// A write gives the entry the written type.
KhBool ContainerService::Set(const KhContainerTable* self, KhContainer* c, int32_t key, const Value& v,
                             const char* op) {
    ContainerService& s = Enter<ContainerService>(self);
    ContainerData* d = s.Data(c, op);
    if (d == nullptr) return KH_FALSE;
    // The whole value is replaced, so after SetFloat on a key that held an integer, GetInt32
    // answers its fallback.
    d->Set(key, v);
    return KH_TRUE;
}

KhBool ContainerService::SetInt32(const KhContainerTable* self, KhContainer* c, int32_t key, int32_t v) {
    return Set(self, c, key, Value(v), "container set_int32");
}

KhBool ContainerService::SetBool(const KhContainerTable* self, KhContainer* c, int32_t key, KhBool v) {
    // Only reported, not refused: a value of 2 is still stored, as true.
    if (v != KH_FALSE && v != KH_TRUE)
        Enter<ContainerService>(self).core_.Violation("set_bool with a value other than 0 or 1");
    // The comparison gives a bool, which is the type GetBool looks for.
    return Set(self, c, key, Value(v != KH_FALSE), "container set_bool");
}

KhBool ContainerService::SetFloat(const KhContainerTable* self, KhContainer* c, int32_t key, double v) {
    return Set(self, c, key, Value(v), "container set_float");
}

// --- Description identifiers ---------------------------------------------------

KhBool ContainerService::DescIdCreate(const KhSceneTable* self, int32_t level, int32_t type, int32_t creator,
                                      KhDescId* out) {
    ContainerService& s = Enter<ContainerService>(self);
    if (out == nullptr) {
        s.core_.Violation("descid_create without an output");
        return KH_FALSE;
    }
    *out = KhDescId{};
    // The output was cleared just before, so a failed call leaves an empty identifier that
    // DescIdFree ignores.
    if (s.core_.TakeFault(Fault::kDescId)) return KH_FALSE;
    out->object = s.descids_.Insert<KhDescIdObject>(DescIdObj{level, type, creator});
    return KH_TRUE;
}

void ContainerService::DescIdFree(const KhSceneTable* self, KhDescId* id) {
    ContainerService& s = Enter<ContainerService>(self);
    if (id == nullptr || id->object == nullptr) return;
    // The caller's identifier is cleared even if the handle was refused. Freeing the same variable
    // twice therefore does nothing the second time, while a copy of it still holds the old handle
    // and goes to Check.
    if (s.core_.Check(s.descids_, id->object, "descid_free")) s.descids_.Erase(id->object);
    *id = KhDescId{};
}

// --- Ledger and call ends ------------------------------------------------------

std::size_t ContainerService::Held() const {
    std::size_t n = descids_.Live().size();
    for (const auto& [serial, c] : containers_.Live())
        if (c.module_owned) ++n;
    return n;
}

void ContainerService::ReclaimAtUnload() {
    // The counts are reported before the entries are removed, since afterwards there would be
    // nothing to count.
    core_.ReportUnfreed(descids_.Live().size(), "description identifiers");
    std::size_t containers = 0;
    for (const auto& [serial, c] : containers_.Live())
        if (c.module_owned) ++containers;
    core_.ReportUnfreed(containers, "containers");
    descids_.Live().clear();
    // Views of host data stay in the table for DropView to remove.
    std::erase_if(containers_.Live(), [](const auto& kv) { return kv.second.module_owned; });
}

// Containers the module makes are freed in the call that made them.
void ContainerService::OnCallReturned(uint64_t call) {
    for (auto& [serial, c] : containers_.Live()) {
        // The container is reported but not freed, so it still counts in Held and at unload. The
        // reported flag keeps it from being named a second time.
        if (c.module_owned && c.created_in == call && !c.reported) {
            core_.Violation("container #" + std::to_string(serial) + " made in " + c.created_by.Text() +
                            " was not freed before that call returned");
            c.reported = true;
        }
    }
}

}  // namespace khost
