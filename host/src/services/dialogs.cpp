/*
 * Keeps the module's dialogs as handles, runs their windows and passes messages to the module's
 * callbacks. The table calls and the user's actions both end in Dispatch, the one place where a
 * callback is invoked. A callback may free its own dialog, so code that goes on using a dialog
 * after Dispatch looks the handle up again. Closes requested while a callback runs are queued and
 * carried out when the outermost dispatch ends. A dialog is created, bound to a plug-in id, then
 * opened, which runs its layout and then its init-values message.
 */
#include "services/dialogs.h"

#include "kh_dialog.h"
#include "model/events_dialog.h"
#include "model/events_module.h"

#include <algorithm>

namespace khost {

namespace {
// The call a dialog message is, for messages about it.
const char* CallOf(int32_t message) {
    switch (message) {
        case KH_DLG_LAYOUT: return "dialog layout";
        case KH_DLG_INIT_VALUES: return "dialog init-values";
        case KH_DLG_NOTIFY: return "dialog notify";
        case KH_DLG_COMMAND: return "dialog command";
        case KH_DLG_CLOSE_QUERY: return "dialog close-query";
        case KH_DLG_WINDOW_DESTROYED: return "dialog window-destroyed";
        case KH_DLG_PERIODIC: return "dialog periodic";
        default: return "dialog message";
    }
}
}  // namespace

void DialogService::Fill(KhDialogTable& t) const {
    t.dialog_create = Create;
    t.dialog_free = Free;
    t.dialog_bind = Bind;
    t.dialog_open = Open;
    t.dialog_restore = Restore;
    t.dialog_close = Close;
    t.load_dialog_resource = LoadResource;
    t.choice_clear = ChoiceClear;
    t.choice_add = ChoiceAdd;
    t.menu_clear = MenuClear;
    t.menu_begin = MenuBegin;
    t.menu_item = MenuItem;
    t.menu_separator = MenuSeparator;
    t.menu_command = MenuCommand;
    t.menu_end = MenuEnd;
    t.menu_finish = MenuFinish;
    t.gadget_get_int32 = GetInt32;
    t.gadget_set_int32 = SetInt32;
    t.gadget_set_bool = SetBool;
    t.gadget_enable = Enable;
}

std::vector<KhDialog*> DialogService::Dialogs() const {
    // The serials are sorted so that the result does not depend on the order of the handle table.
    // The list is a snapshot, so callers can look handles up while dialogs come and go.
    std::vector<uint64_t> serials;
    for (const auto& [serial, d] : dialogs_.Live()) serials.push_back(serial);
    std::sort(serials.begin(), serials.end());
    std::vector<KhDialog*> out;
    for (uint64_t serial : serials) out.push_back(static_cast<KhDialog*>(dialogs_.HandleOf(serial)));
    return out;
}

// Quiet lookup for the host's own use: the reason for a miss is dropped and null is returned.
// Calls from the module go through Checked, which hands the operation's name to the core.
DialogObj* DialogService::Find(KhDialog* handle) {
    Lookup why = Lookup::kLive;
    auto* p = dialogs_.Find(handle, why);
    return p ? p->get() : nullptr;
}

// If several open dialogs share the plug-in id, the one with the lowest serial is returned.
KhDialog* DialogService::OpenDialogOf(int32_t plugin_id) {
    for (KhDialog* d : Dialogs()) {
        const DialogObj* obj = Find(d);
        if (obj && obj->open && obj->plugin_id == plugin_id) return d;
    }
    return nullptr;
}

DialogObj* DialogService::Checked(KhDialog* d, const char* op) {
    auto* p = core_.Check(dialogs_, d, op);
    return p ? p->get() : nullptr;
}

void DialogService::ReclaimAtUnload() {
    // The count has to be taken before the table is cleared. No window-destroyed message is sent
    // for the dialogs dropped here.
    core_.ReportUnfreed(dialogs_.Live().size(), "dialogs");
    dialogs_.Live().clear();
    built_.clear();
}

// --- Windows and dispatch ----------------------------------------------------------

int32_t DialogService::Dispatch(KhDialog* handle, int32_t message, int32_t arg) {
    // Sends one message and returns the module's raw answer. KH_FALSE also stands for a dialog
    // that no longer exists. Callbacks can reach this method again through calls such as
    // dialog_open, and dispatch_depth_ counts that nesting.
    DialogObj* d = Find(handle);
    if (d == nullptr) return KH_FALSE;
    const KhDialogMessage m{message, arg, nullptr};
    int32_t answer = KH_FALSE;
    // A user's command is what a render report covers.
    const bool user_command = !core_.InCall() && message == KH_DLG_COMMAND;
    if (user_command) scene_.UserCommandBegins();
    {
        Core::CallScope scope(core_, CallName{CallOf(message), arg, message == KH_DLG_COMMAND});
        ++dispatch_depth_;
        if (message == KH_DLG_LAYOUT) d->in_layout = true;
        answer = d->callbacks->dispatch(d->user, handle, &m);
        d = Find(handle);  // the callback may have freed it
        if (d && message == KH_DLG_LAYOUT) d->in_layout = false;
        --dispatch_depth_;
    }
    const bool yes = answer != KH_FALSE;
    switch (core_.Log().Enabled() ? message : 0) {
        case KH_DLG_LAYOUT: core_.Log().Add(event::Layout{yes}); break;
        case KH_DLG_INIT_VALUES: core_.Log().Add(event::InitValues{yes}); break;
        case KH_DLG_CLOSE_QUERY: core_.Log().Add(event::CloseQuery{yes}); break;
        case KH_DLG_COMMAND: core_.Log().Add(event::Command{arg, yes}); break;
        default: break;
    }
    if (user_command) scene_.UserCommandEnds();
    // Waits for the outermost dispatch, so a window is not torn down while a callback further up
    // the stack still works with it. A close requested at depth 2 runs once the depth is back to
    // 0.
    if (dispatch_depth_ == 0) RunPendingCloses();
    return answer;
}

bool DialogService::BuildWindow(KhDialog* handle) {
    DialogObj* d = Find(handle);
    if (d == nullptr) return false;
    // The layout callback starts from an empty window. The menus are not cleared here; menu_clear
    // does that.
    d->gadgets.clear();
    d->title.clear();
    ++d->layouts;
    const bool laid_out = Dispatch(handle, KH_DLG_LAYOUT, 0) != KH_FALSE;
    d = Find(handle);
    if (d == nullptr || !laid_out) {
        if (d) d->open = false;
        return false;
    }
    // The window counts as open only after the layout answered yes, but before init-values is
    // sent, so dialog_close already works from the init-values callback.
    d->open = true;
    Dispatch(handle, KH_DLG_INIT_VALUES, 0);
    // The answer to init-values does not matter, and that callback may itself have closed or freed
    // the dialog. True means that the window was built, not that it is still there.
    return true;
}

void DialogService::DestroyWindow(KhDialog* handle, bool notify) {
    DialogObj* d = Find(handle);
    if (d == nullptr || !d->open) return;
    // Marked closed before the module is told, so a dialog_close from the window-destroyed
    // callback finds no open window and answers KH_FALSE instead of starting a second close.
    d->open = false;
    d->gadgets.clear();
    if (notify) Dispatch(handle, KH_DLG_WINDOW_DESTROYED, 0);
}

bool DialogService::CloseWindow(KhDialog* handle, bool ask) {
    DialogObj* d = Find(handle);
    if (d == nullptr || !d->open) return false;
    // For close-query a nonzero answer means no: the window stays open and false is returned. With
    // ask false the question is skipped.
    if (ask && Dispatch(handle, KH_DLG_CLOSE_QUERY, 0) != KH_FALSE) return false;  // the dialog objects
    d = Find(handle);
    if (d == nullptr) return false;
    core_.Log().Add(event::WindowClose{d->plugin_id});
    DestroyWindow(handle, true);
    return true;
}

// A handle is queued at most once, so two close requests in one callback lead to a single
// close-query.
void DialogService::QueueClose(KhDialog* handle) {
    if (std::find(pending_closes_.begin(), pending_closes_.end(), handle) == pending_closes_.end())
        pending_closes_.push_back(handle);
}

void DialogService::RunPendingCloses() {
    while (!pending_closes_.empty()) {
        KhDialog* handle = pending_closes_.front();
        // Removed before the close runs, because CloseWindow dispatches messages and their end
        // calls this method again. Left in the queue, the same handle would be closed over and
        // over.
        pending_closes_.erase(pending_closes_.begin());
        CloseWindow(handle, true);
    }
}

// --- The user's side ---------------------------------------------------------------

bool DialogService::UserSetGadget(KhDialog* handle, int32_t gadget, int32_t value, std::string& error, bool force) {
    // Nothing is stored until every check has passed, so a refused action leaves the gadget
    // unchanged and explains itself in error.
    DialogObj* d = Find(handle);
    if (d == nullptr || !d->open) {
        error = "the dialog is not open";
        return false;
    }
    Gadget* g = d->FindGadget(gadget);
    if (g == nullptr) {
        error = "the dialog has no gadget " + std::to_string(gadget);
        return false;
    }
    if (g->kind == GadgetKind::kChoice) {
        bool found = false;
        // A choice's value is an entry id and not a position. With entries 10 and 20, the value 20
        // is accepted and 1 is refused.
        for (const auto& [id, label] : g->entries) found = found || id == value;
        if (!found) {
            error = "gadget " + std::to_string(gadget) + " has no entry " + std::to_string(value) + "; its entries: " +
                    EntryList(*g);
            return false;
        }
    } else if (g->kind == GadgetKind::kSwitch) {
        if (value != 0 && value != 1) {
            error = "a switch is on or off";
            return false;
        }
    } else {
        error = "gadget " + std::to_string(gadget) + " holds no value (" + GadgetKindName(g->kind) + ")";
        return false;
    }
    // Force lifts only this check; the kind of gadget and the range of the value are still
    // enforced.
    if (!g->enabled && !force) {
        error = GadgetName(*d, gadget) + " is disabled";
        return false;
    }
    if (core_.Log().Readable()) {
        std::optional<std::string> entry;
        for (const auto& [id, label] : g->entries)
            if (id == value) entry = label;
        core_.Log().Note(event::User::Sets(gadget, g->label, value, entry));
    }
    // Stored before the command is sent, so the module reads the new value with gadget_get_int32
    // in its callback. A user's choice also ends the tri-state mode.
    g->value = value;
    g->value_set = true;
    g->tristate = false;
    Dispatch(handle, KH_DLG_COMMAND, gadget);
    return true;
}

bool DialogService::UserCommand(KhDialog* handle, int32_t id, std::string& error) {
    DialogObj* d = Find(handle);
    if (d == nullptr || !d->open) {
        error = "the dialog is not open";
        return false;
    }
    const Gadget* button = d->FindGadget(id);
    // A gadget with this id takes precedence over the menus: if it is not a button, or is
    // disabled, the command fails even when a menu item has the same id.
    if (button) {
        if (button->kind != GadgetKind::kButton) {
            error = "gadget " + std::to_string(id) + " is not a button";
            return false;
        }
        if (!button->enabled) {
            error = "button " + GadgetName(*d, id) + " is disabled";
            return false;
        }
    }
    const Menu* menu = nullptr;
    const khost::MenuItem* item = nullptr;
    // The first match in menu order wins. Separators are left out because they all carry id 0.
    for (const auto& m : d->menus)
        for (const auto& entry : m.items)
            if (!button && !item && entry.kind != MenuItem::kSeparator && entry.id == id) {
                menu = &m;
                item = &entry;
            }
    if (!button && !item) {
        error = "the dialog has no button or menu item " + std::to_string(id);
        return false;
    }
    // The note has to be written before the dispatch, since the callback may free the dialog that
    // button, item and menu point into.
    if (core_.Log().Readable())
        core_.Log().Note(button ? event::User::Presses(id, button->label)
                                : event::User::Chooses(id, item->label, menu->title));
    Dispatch(handle, KH_DLG_COMMAND, id);
    return true;
}

bool DialogService::UserClose(KhDialog* handle) {
    const DialogObj* d = Find(handle);
    if (d == nullptr || !d->open) return false;
    if (core_.Log().Readable()) core_.Log().Note(event::User::Closes(d->plugin_id));
    // Inside a callback the close is only queued, so true then means accepted: a close-query can
    // still keep the window open.
    if (dispatch_depth_ == 0) return CloseWindow(handle, true);
    QueueClose(handle);
    return true;
}

// --- The dialog table: objects and windows -----------------------------------------

KhDialog* DialogService::Create(const KhDialogTable* self, const KhDialogCallbacks* cb, void* user) {
    DialogService& s = Enter<DialogService>(self);
    // The version must match exactly, while a larger record is accepted. Only the pointer is kept,
    // so the module's record has to outlive the dialog: Dispatch reads it for each message.
    if (cb == nullptr || cb->version != KH_ABI_VERSION || cb->size < sizeof(KhDialogCallbacks) ||
        cb->dispatch == nullptr) {
        s.core_.Violation("dialog_create with a malformed callback record");
        return nullptr;
    }
    if (s.core_.TakeFault(Fault::kDialog)) return nullptr;
    auto d = std::make_unique<DialogObj>();
    d->callbacks = cb;
    d->user = user;
    return s.dialogs_.Insert<KhDialog>(std::move(d));
}

void DialogService::Free(const KhDialogTable* self, KhDialog* d) {
    DialogService& s = Enter<DialogService>(self);
    if (d == nullptr) return;
    if (s.Checked(d, "dialog_free") == nullptr) return;
    // No callbacks: the module's object is being destroyed.
    s.DestroyWindow(d, false);
    // A close still queued for this dialog is dropped, so the queue does not keep a freed handle.
    std::erase(s.pending_closes_, d);
    s.dialogs_.Erase(d);
}

KhBool DialogService::Bind(const KhDialogTable* self, KhDialog* d, int32_t id, int32_t sub) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.Checked(d, "dialog_bind");
    if (dlg == nullptr) return KH_FALSE;
    dlg->bound = true;
    dlg->plugin_id = id;
    dlg->sub_id = sub;
    return KH_TRUE;
}

KhBool DialogService::Open(const KhDialogTable* self, KhDialog* d, int32_t type, int32_t x, int32_t y, int32_t w,
                           int32_t h) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.Checked(d, "dialog_open");
    if (dlg == nullptr) return KH_FALSE;
    bool answer = true;
    // Opening an unbound dialog is reported but goes ahead with plug-in id 0.
    if (!dlg->bound) s.core_.Violation("dialog_open on a dialog that was never bound to a plug-in id");
    // A window that is already open is not built again; the call is logged and answers KH_TRUE.
    if (!dlg->open) answer = s.BuildWindow(d);
    // Building runs callbacks that may free the dialog. The event then shows id 0 and sub-id 0.
    dlg = s.Find(d);
    s.core_.Log().Add(event::DialogOpen{.id = dlg ? dlg->plugin_id : 0,
                                        .sub = dlg ? dlg->sub_id : 0,
                                        .type = type,
                                        .x = x,
                                        .y = y,
                                        .w = w,
                                        .h = h,
                                        .answer = answer});
    return answer ? KH_TRUE : KH_FALSE;
}

// The host rebuilds the layout that holds the window: the old window goes,
// a new one is built.
KhBool DialogService::Restore(const KhDialogTable* self, KhDialog* d, void* layout_data) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.Checked(d, "dialog_restore");
    if (dlg == nullptr) return KH_FALSE;
    if (layout_data != s.core_.LayoutData()) {
        s.core_.Violation("dialog_restore with layout data the host did not hand out");
        return KH_FALSE;
    }
    // If the window-destroyed callback frees the dialog, BuildWindow finds nothing and the restore
    // answers KH_FALSE. A dialog that was not open is simply built.
    s.DestroyWindow(d, true);
    const bool answer = s.BuildWindow(d);
    dlg = s.Find(d);
    s.core_.Log().Add(event::RestoreLayout{dlg ? dlg->plugin_id : 0, dlg ? dlg->sub_id : 0, answer});
    return answer ? KH_TRUE : KH_FALSE;
}

// Closing from inside the dialog's own callback happens once that callback
// has returned, as a real window system would post it.
KhBool DialogService::Close(const KhDialogTable* self, KhDialog* d) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.Checked(d, "dialog_close");
    if (dlg == nullptr || !dlg->open) return KH_FALSE;
    // KH_TRUE here means that the close is queued. RunPendingCloses asks the close-query later,
    // and its outcome does not reach this caller.
    if (s.dispatch_depth_ > 0) {
        s.QueueClose(d);
        return KH_TRUE;
    }
    return s.CloseWindow(d, true) ? KH_TRUE : KH_FALSE;
}

}  // namespace khost
