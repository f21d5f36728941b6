// Host-side dialogs (KhDialogTable): windows, their gadgets and menus, and
// the dispatch of dialog messages into the module; and the user's side of a
// window (changing a gadget, pressing a button or menu item, closing it).
//
// Opening a closed window runs the layout callback, then initial values;
// opening an open one only brings it forward. A window whose layout answers
// false is not shown. Restore layout destroys the window and builds it
// again. A close asked for inside one of the dialog's callbacks, by the
// module or by the user, happens once that callback has returned; every
// close asks the close query first.
// Freeing a dialog sends it no more callbacks.
#pragma once

#include "core/core.h"
#include "core/links.h"
#include "model/dialog.h"
#include "services/ports.h"
#include "kh_base.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Contract types named here only by pointer; the unit that uses one
// includes its header.
struct KhDialogTable;
struct KhDialogCallbacks;

namespace khost {

class DialogService : public Ledger {
public:
    static constexpr Slot kSlot = Slot::kDialogs;
    DialogService(Core& core, ResourceLookup& resources, UserCommandObserver& scene)
        : core_(core), resources_(resources), scene_(scene) {}

    void Fill(KhDialogTable& table) const;

    // The dialogs the module made, in creation order.
    std::vector<KhDialog*> Dialogs() const;
    DialogObj* Find(KhDialog* handle);
    // The open window of a plug-in id, if any.
    KhDialog* OpenDialogOf(int32_t plugin_id);

    // The user changes a gadget (then the command callback runs); false with
    // a message when the gadget does not exist, holds no such value, or is
    // disabled and force is off (force: a validator probing the module).
    bool UserSetGadget(KhDialog* handle, int32_t gadget, int32_t value, std::string& error, bool force = false);
    // The user presses a button or picks a menu item.
    bool UserCommand(KhDialog* handle, int32_t id, std::string& error);
    // The user closes the window with the host's window control. While one
    // of the dialog's callbacks runs (a render started from it, say) the
    // click waits, as a window system's would, until that callback has
    // returned.
    bool UserClose(KhDialog* handle);

    std::size_t Held() const override { return dialogs_.Live().size(); }
    void ReclaimAtUnload() override;

private:
    // dialogs.cpp: the dialog objects and their windows.
    static KhDialog* Create(const KhDialogTable* self, const KhDialogCallbacks* cb, void* user);
    static void Free(const KhDialogTable* self, KhDialog* d);
    static KhBool Bind(const KhDialogTable* self, KhDialog* d, int32_t id, int32_t sub);
    static KhBool Open(const KhDialogTable* self, KhDialog* d, int32_t type, int32_t x, int32_t y, int32_t w,
                       int32_t h);
    static KhBool Restore(const KhDialogTable* self, KhDialog* d, void* layout_data);
    static KhBool Close(const KhDialogTable* self, KhDialog* d);
    // dialog_layout.cpp: what the layout callback builds.
    static KhBool LoadResource(const KhDialogTable* self, KhDialog* d, int32_t id, const KhResource* r,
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
    // dialog_gadgets.cpp: gadget values and enabling.
    static KhBool GetInt32(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t* value);
    static KhBool SetInt32(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t value, KhBool tri);
    static KhBool SetBool(const KhDialogTable* self, KhDialog* d, int32_t gadget, KhBool value, KhBool tri);
    static KhBool Enable(const KhDialogTable* self, KhDialog* d, int32_t gadget, KhBool enabled);

    // The dialog behind a handle; a bad one is a violation naming op.
    DialogObj* Checked(KhDialog* d, const char* op);
    KhBool SetValue(KhDialog* d, const char* op, int32_t gadget, int32_t value, KhBool tri);
    // The same for [layout] operations, which outside the layout callback
    // are a break of the contract.
    DialogObj* InLayout(KhDialog* d, const char* op);
    bool AddMenuEntry(DialogObj* dialog, const char* op, khost::MenuItem item);
    bool LoadDialogInto(DialogObj& dialog, const ResourceObj& resource, int32_t id);

    int32_t Dispatch(KhDialog* handle, int32_t message, int32_t arg);
    bool BuildWindow(KhDialog* handle);
    void DestroyWindow(KhDialog* handle, bool notify);
    bool CloseWindow(KhDialog* handle, bool ask);
    // A close asked for inside a callback: it happens once the outermost
    // dispatch has returned.
    void QueueClose(KhDialog* handle);
    void RunPendingCloses();

    Core& core_;
    ResourceLookup& resources_;
    UserCommandObserver& scene_;  // told of each user command, to report what it did to the scene
    HandleTable<std::unique_ptr<DialogObj>> dialogs_{Kind::kDialog};
    // A dialog resource as read and labelled, once per folder and id while
    // the module is loaded.
    struct BuiltDialog {
        std::shared_ptr<const ResItem> tree;
        std::vector<Gadget> gadgets;
    };
    std::map<std::pair<std::filesystem::path, int32_t>, BuiltDialog> built_;
    std::vector<KhDialog*> pending_closes_;
    int dispatch_depth_ = 0;
};

}  // namespace khost
