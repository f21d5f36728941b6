// The host's function tables: one static function per contract operation.
// Private to the host's own sources.
#pragma once

#include "dialog_model.h"
#include "host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace khost {

using nlohmann::json;

// --- The tables --------------------------------------------------------------

struct Host::Impl {
    // The host behind a table. The module may call it only while the host is
    // inside a call into the module ([in-call]).
    template <class Table>
    static Host& Of(const Table* self) {
        // The Host comes back out of the table's untyped host_data pointer with no check, so a
        // table must carry its own Host there before the module gets it. A call made while calls_
        // is empty is reported only when strict_calls_ is set, and the Host is returned either
        // way, so the operation still runs.
        Host& h = *static_cast<Host*>(self->host_data);
        if (h.calls_.empty() && h.strict_calls_) h.Violation("a host function was called outside any call into the module");
        return h;
    }

    // Looks a handle up and reports a bad one as a violation.
    template <class T>
    static T* Check(Host& h, HandleTable<T>& table, const void* handle, const char* op) {
        // Null is tested before the lookup so that the report says "null" instead of naming a
        // serial number that does not exist.
        if (handle == nullptr) {
            h.Violation(std::string("null ") + KindName(table.GetKind()) + " passed to " + op);
            return nullptr;
        }
        // Find fills this in when it fails. Only kFreed is told apart in the message, so a double
        // free reads "freed ... #12" while a made-up pointer reads "unknown ...".
        Lookup why = Lookup::kLive;
        T* obj = table.Find(handle, why);
        if (obj == nullptr) {
            h.Violation(std::string(why == Lookup::kFreed ? "freed " : "unknown ") + KindName(table.GetKind()) +
                        " #" + std::to_string(HandleTable<T>::SerialOf(handle)) + " passed to " + op);
        }
        // A bad handle has been reported by now, so callers only test for null and must not report
        // it again.
        return obj;
    }

    // Building a std::string from a null pointer is undefined, so optional text from the module
    // passes through here and null becomes empty text.
    static std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

    // Memory ---------------------------------------------------------------
    static void* Alloc(const KhMemoryTable* self, uint64_t size) {
        Host& h = Of(self);
        // The fault is taken before anything is allocated, so a forced failure leaves no block
        // behind to account for.
        if (h.TakeFault(Fault::kAlloc)) return nullptr;
        // malloc(0) may return null, which the module would take for a failure. A request for 0
        // bytes therefore allocates 1, while blocks_ still records the requested size of 0.
        void* p = std::malloc(size ? static_cast<std::size_t>(size) : 1);
        if (p) h.blocks_[p] = static_cast<std::size_t>(size);
        return p;
    }
    static void FreeBlock(const KhMemoryTable* self, void* block) {
        Host& h = Of(self);
        // Freeing null does nothing, as with free(), but Of has already run, so the in-call rule
        // applies to it too.
        if (block == nullptr) return;
        // The pointer is only looked up, never read, so a foreign pointer is reported without
        // reaching std::free. A repeated free ends here as well, because the first one erased the
        // entry.
        auto it = h.blocks_.find(block);
        if (it == h.blocks_.end()) {
            h.Violation("free of a memory block the host did not hand out");
            return;
        }
        h.blocks_.erase(it);
        std::free(block);
    }

    // Module ---------------------------------------------------------------
    static KhBool RegisterCommand(const KhModuleTable* self, const KhCommandRegistration* reg);
    static KhResource* ResourceOpen(const KhModuleTable* self, const char* folder);
    static void ResourceFree(const KhModuleTable* self, KhResource* r) {
        Host& h = Of(self);
        if (r == nullptr) return;
        if (Check(h, h.resources_, r, "resource_free")) h.resources_.Erase(r);
    }
    static KhString* ResourceString(const KhModuleTable* self, const KhResource* r, int32_t id) {
        Host& h = Of(self);
        // A bad handle is reported but does not end the call: the module still receives a string,
        // an empty one, just as it does for an id the resource lacks. Null comes back only when
        // the string fault is taken.
        ResourceObj* res = Check(h, h.resources_, r, "resource_string");
        if (h.TakeFault(Fault::kString)) return nullptr;
        std::string text;
        if (res) {
            auto it = res->strings.find(id);
            if (it != res->strings.end()) text = it->second;
        }
        // Each call inserts a new string with its own copy of the text, so it stays valid after
        // the resource is freed and needs its own string_free.
        return h.strings_.Insert<KhString>(StringObj{text});
    }
    static KhString* StringCreate(const KhModuleTable* self, const char* text) {
        Host& h = Of(self);
        if (h.TakeFault(Fault::kString)) return nullptr;
        return h.strings_.Insert<KhString>(StringObj{Text(text)});
    }
    // Returns the full length without the terminator, whatever was copied, so a caller can ask
    // with a null buffer first and then allocate length + 1. For the text "render" and capacity 4
    // it copies "ren", writes the terminator at index 3 and returns 6; a result not below the
    // capacity means the text was cut.
    static uint64_t StringText(const KhModuleTable* self, const KhString* s, char* buffer, uint64_t capacity) {
        Host& h = Of(self);
        StringObj* obj = Check(h, h.strings_, s, "string_text");
        const std::string text = obj ? obj->text : std::string();
        if (buffer && capacity > 0) {
            // capacity - 1 leaves room for the terminator. The test for capacity > 0 must come
            // first, since 0 - 1 would wrap to a huge unsigned count.
            const auto n = static_cast<std::size_t>(std::min<uint64_t>(capacity - 1, text.size()));
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
        }
        return text.size();
    }
    static void StringFree(const KhModuleTable* self, KhString* s) {
        Host& h = Of(self);
        if (s == nullptr) return;
        if (Check(h, h.strings_, s, "string_free")) h.strings_.Erase(s);
    }
    static KhBitmap* BitmapCreate(const KhModuleTable* self) {
        Host& h = Of(self);
        return h.bitmaps_.Insert<KhBitmap>(BitmapObj{});
    }
    static int32_t BitmapLoad(const KhModuleTable* self, KhBitmap* b, const char* path, int32_t frame, int32_t flags);
    static KhBool BitmapSetFloat(const KhModuleTable* self, KhBitmap* b, int32_t property, double value) {
        Host& h = Of(self);
        BitmapObj* obj = Check(h, h.bitmaps_, b, "bitmap_set_float");
        if (obj == nullptr) return KH_FALSE;
        obj->properties[property] = value;
        return KH_TRUE;
    }
    static void BitmapFree(const KhModuleTable* self, KhBitmap* b) {
        Host& h = Of(self);
        if (b == nullptr) return;
        if (Check(h, h.bitmaps_, b, "bitmap_free")) h.bitmaps_.Erase(b);
    }
    static KhBool ConsoleWrite(const KhModuleTable* self, const char* logger, int32_t audience, int32_t flags,
                               const char* text, const char* file, int32_t line) {
        Host& h = Of(self);
        // Text would turn null into an empty line, so null is caught here to keep a missing text
        // distinct from a deliberately empty one.
        if (text == nullptr) {
            h.Violation("console line without text");
            return KH_FALSE;
        }
        const std::string path = Text(file);
        // Both separators are searched, so "a\b/main.cpp" is recorded as "main.cpp". Without a
        // separator the whole name is kept. The folders never reach the transcript.
        const std::size_t cut = path.find_last_of("/\\");
        h.transcript_.Add({{"event", "console"},
                           {"text", Text(text)},
                           {"logger", Text(logger)},
                           {"audience", audience},
                           {"flags", flags},
                           {"file", cut == std::string::npos ? path : path.substr(cut + 1)},
                           {"line", line}});
        return KH_TRUE;
    }

    // Dialogs --------------------------------------------------------------
    static KhDialog* DialogCreate(const KhDialogTable* self, const KhDialogCallbacks* cb, void* user) {
        Host& h = Of(self);
        // The order matters: null is ruled out before the record is read, and version and size
        // before dispatch is used. A size larger than this host's struct is accepted, a smaller
        // one is not, because fields would then be read past its end.
        if (cb == nullptr || cb->version != KH_ABI_VERSION || cb->size < sizeof(KhDialogCallbacks) ||
            cb->dispatch == nullptr) {
            h.Violation("dialog_create with a malformed callback record");
            return nullptr;
        }
        if (h.TakeFault(Fault::kDialog)) return nullptr;
        // The table holds a unique_ptr, so the DialogObj keeps its address even if the table moves
        // its entries.
        auto d = std::make_unique<DialogObj>();
        // Only the pointer is kept, not a copy of the record, so the module's callback record must
        // outlive the dialog.
        d->callbacks = cb;
        d->user = user;
        return h.dialogs_.Insert<KhDialog>(std::move(d));
    }
    // Check yields a pointer to the table's unique_ptr; this unwraps it so that the dialog
    // functions work on the DialogObj itself. Null means the handle was bad and has been reported.
    static DialogObj* Dlg(Host& h, KhDialog* d, const char* op) {
        auto* p = Check(h, h.dialogs_, d, op);
        return p ? p->get() : nullptr;
    }
    static void DialogFree(const KhDialogTable* self, KhDialog* d);
    static KhBool DialogBind(const KhDialogTable* self, KhDialog* d, int32_t id, int32_t sub) {
        Host& h = Of(self);
        DialogObj* dlg = Dlg(h, d, "dialog_bind");
        if (dlg == nullptr) return KH_FALSE;
        // A separate flag marks the binding, so ids of 0 stay distinct from a dialog that was
        // never bound. A second bind simply replaces the ids.
        dlg->bound = true;
        dlg->plugin_id = id;
        dlg->sub_id = sub;
        return KH_TRUE;
    }
    static KhBool DialogOpen(const KhDialogTable* self, KhDialog* d, int32_t type, int32_t x, int32_t y, int32_t w,
                             int32_t hgt);
    static KhBool DialogRestore(const KhDialogTable* self, KhDialog* d, void* layout_data);
    static KhBool DialogClose(const KhDialogTable* self, KhDialog* d);
    static KhBool LoadDialogResource(const KhDialogTable* self, KhDialog* d, int32_t id, const KhResource* r,
                                     int32_t flags);
    static KhBool ChoiceClear(const KhDialogTable* self, KhDialog* d, int32_t gadget);
    static KhBool ChoiceAdd(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t entry, const char* label);
    static KhBool MenuClear(const KhDialogTable* self, KhDialog* d);
    static KhBool MenuBegin(const KhDialogTable* self, KhDialog* d, const char* title);
    static KhBool MenuItem(const KhDialogTable* self, KhDialog* d, int32_t id, const char* label);
    static KhBool MenuSeparator(const KhDialogTable* self, KhDialog* d);
    static KhBool MenuCommand(const KhDialogTable* self, KhDialog* d, int32_t command);
    static KhBool MenuEnd(const KhDialogTable* self, KhDialog* d);
    static KhBool MenuFinish(const KhDialogTable* self, KhDialog* d);
    static KhBool GadgetGetInt32(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t* value);
    static KhBool GadgetSetInt32(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t value, KhBool tri);
    static KhBool GadgetSetBool(const KhDialogTable* self, KhDialog* d, int32_t gadget, KhBool value, KhBool tri);
    static KhBool GadgetEnable(const KhDialogTable* self, KhDialog* d, int32_t gadget, KhBool enabled);

    // General --------------------------------------------------------------
    static KhDocument* ActiveDocument(const KhGeneralTable* self);
    static int32_t MessageBox(const KhGeneralTable* self, const char* text, int32_t style) {
        Host& h = Of(self);
        // The box is recorded before the hook runs, so it precedes in the transcript whatever the
        // hook itself adds. Without a hook the answer is 1.
        h.transcript_.Add({{"event", "message-box"}, {"text", Text(text)}, {"style", style}});
        return h.message_box_hook_ ? h.message_box_hook_(Text(text), style) : 1;
    }
    static KhBool OpenFile(const KhGeneralTable* self, const char* path);
    static void EventRequest(const KhGeneralTable* self, int32_t flags);
    static KhBool HostCommand(const KhGeneralTable* self, int32_t id, int32_t sub);
    static KhContainer* PrefsGet(const KhGeneralTable* self, int32_t id);
    static KhBool PrefsStore(const KhGeneralTable* self, int32_t id, const KhContainer* c, int32_t flags);

    // Containers -----------------------------------------------------------
    static ContainerData* Data(Host& h, const KhContainer* c, const char* op) {
        // The result may belong to the handle or point into the scene or the preference store, so
        // a write through a handle from node_data or prefs_get changes the host's own data
        // directly.
        ContainerObj* obj = Check(h, h.containers_, c, op);
        return obj ? obj->data : nullptr;
    }
    static KhContainer* ContainerCreate(const KhContainerTable* self, int32_t own_id) {
        Host& h = Of(self);
        if (h.TakeFault(Fault::kContainer)) return nullptr;
        ContainerObj obj;
        // The data lives on the heap behind own, so the plain pointer taken from it below stays
        // valid when obj is moved into the table.
        obj.own = std::make_unique<ContainerData>(own_id);
        obj.own->SetJournal(h.config_.journal);
        obj.data = obj.own.get();
        // This is what ContainerFree tests: only containers created here may be freed by the
        // module.
        obj.module_owned = true;
        obj.created_in = h.current_top_call_;
        obj.created_by = h.CurrentCall();
        return h.containers_.Insert<KhContainer>(std::move(obj));
    }
    static void ContainerFree(const KhContainerTable* self, KhContainer* c) {
        Host& h = Of(self);
        if (c == nullptr) return;
        ContainerObj* obj = Check(h, h.containers_, c, "container free");
        if (obj == nullptr) return;
        // Handles from node_data and prefs_get borrow data that lives elsewhere in the host. The
        // free is refused and the handle stays live, because the host keeps it and hands the same
        // one out again.
        if (!obj->module_owned) {
            h.Violation("the module freed container #" + std::to_string(HandleTable<ContainerObj>::SerialOf(c)) +
                        ", which the host owns");
            return;
        }
        h.containers_.Erase(c);
    }
    static KhBool ContainerCopy(const KhContainerTable* self, KhContainer* target, const KhContainer* source) {
        Host& h = Of(self);
        ContainerData* t = Data(h, target, "container copy (target)");
        // Both handles are looked up before either result is tested, so one call reports both if
        // both are bad.
        ContainerData* s = Data(h, source, "container copy (source)");
        if (t == nullptr || s == nullptr) return KH_FALSE;
        // Copying a container onto itself succeeds without work, which keeps AssignFrom from
        // reading the data it is overwriting.
        if (t == s) return KH_TRUE;
        t->AssignFrom(*s);
        return KH_TRUE;
    }
    static int32_t ContainerOwnId(const KhContainerTable* self, const KhContainer* c) {
        Host& h = Of(self);
        ContainerData* d = Data(h, c, "container own_id");
        // A bad handle answers 0, which a container may also carry as its own id; the reported
        // violation is what tells the two apart.
        return d ? d->OwnId() : 0;
    }
    // The stored type must match exactly, as nothing is converted: an int32 5 read through
    // get_float gives the fallback, not 5.0. A bad handle, a missing key and a value of another
    // type all give the fallback, but only the bad handle is reported.
    template <class T>
    static T Get(const KhContainerTable* self, const KhContainer* c, int32_t key, T fallback, const char* op) {
        Host& h = Of(self);
        ContainerData* d = Data(h, c, op);
        if (d == nullptr) return fallback;
        const Value* v = d->Find(key);
        if (v == nullptr) return fallback;
        if (const T* t = std::get_if<T>(v)) return *t;
        return fallback;
    }
    static int32_t GetInt32(const KhContainerTable* self, const KhContainer* c, int32_t key, int32_t fallback) {
        return Get<int32_t>(self, c, key, fallback, "container get_int32");
    }
    static KhBool GetBool(const KhContainerTable* self, const KhContainer* c, int32_t key, KhBool fallback) {
        // KhBool is turned into a real bool for the lookup and back again, so the answer is
        // KH_TRUE or KH_FALSE even when the caller passes a fallback such as 7.
        return Get<bool>(self, c, key, fallback != KH_FALSE, "container get_bool") ? KH_TRUE : KH_FALSE;
    }
    static double GetFloat(const KhContainerTable* self, const KhContainer* c, int32_t key, double fallback) {
        return Get<double>(self, c, key, fallback, "container get_float");
    }
    static KhBool Set(const KhContainerTable* self, KhContainer* c, int32_t key, const Value& v, const char* op) {
        Host& h = Of(self);
        ContainerData* d = Data(h, c, op);
        if (d == nullptr) return KH_FALSE;
        d->Set(key, v);
        return KH_TRUE;
    }
    static KhBool SetInt32(const KhContainerTable* self, KhContainer* c, int32_t key, int32_t v) {
        return Set(self, c, key, Value(v), "container set_int32");
    }
    static KhBool SetBool(const KhContainerTable* self, KhContainer* c, int32_t key, KhBool v) {
        // The odd value is reported but still stored, with anything nonzero taken as true: 2 is
        // reported and then stored as true.
        if (v != KH_FALSE && v != KH_TRUE) Of(self).Violation("set_bool with a value other than 0 or 1");
        return Set(self, c, key, Value(v != KH_FALSE), "container set_bool");
    }
    static KhBool SetFloat(const KhContainerTable* self, KhContainer* c, int32_t key, double v) {
        return Set(self, c, key, Value(v), "container set_float");
    }

    // Scene ------------------------------------------------------------------
    static KhNode* ActiveRenderSettings(const KhSceneTable* self, KhDocument* doc);
    static KhContainer* NodeData(const KhSceneTable* self, KhNode* node);
    static KhBool NodeSetData(const KhSceneTable* self, KhNode* node, const KhContainer* c, int32_t flags);
    static int32_t NodeType(const KhSceneTable* self, KhNode* node);
    static KhBool NodeMessage(const KhSceneTable* self, KhNode* node, int32_t id, void* data);
    static KhNode* FirstPostEffect(const KhSceneTable* self, KhNode* rs);
    static KhNode* NextNode(const KhSceneTable* self, KhNode* node);
    static int32_t NodeBits(const KhSceneTable* self, KhNode* node);
    static void SetNodeBits(const KhSceneTable* self, KhNode* node, int32_t bits);
    static KhBool DescIdCreate(const KhSceneTable* self, int32_t level, int32_t dtype, int32_t creator, KhDescId* out) {
        Host& h = Of(self);
        if (out == nullptr) {
            h.Violation("descid_create without an output");
            return KH_FALSE;
        }
        *out = KhDescId{};
        // The output is cleared before this point, so after a failure its object is null and
        // passing it to descid_free does nothing.
        if (h.TakeFault(Fault::kDescId)) return KH_FALSE;
        out->object = h.descids_.Insert<KhDescIdObject>(DescIdObj{level, dtype, creator});
        return KH_TRUE;
    }
    static void DescIdFree(const KhSceneTable* self, KhDescId* id) {
        Host& h = Of(self);
        // A cleared identifier is accepted silently, so freeing twice through the same record is
        // harmless. A copy of the record keeps the old handle, though, and freeing through that is
        // reported.
        if (id == nullptr || id->object == nullptr) return;
        if (Check(h, h.descids_, id->object, "descid_free")) h.descids_.Erase(id->object);
        *id = KhDescId{};
    }
};

}  // namespace khost
