// Host-side dialogs: windows, gadgets, menus, and the dispatch of dialog
// messages into the module.
#include "dialog_model.h"
#include "host.h"
#include "host_impl.h"

#include <algorithm>

namespace khost {

using nlohmann::json;

namespace {
// The returned text ends up in both the CallScope label and the transcript's "event" field, so
// changing a string changes recorded output. A message without a case still gets a usable label.
const char* MessageName(int32_t message) {
    switch (message) {
        case KH_DLG_LAYOUT: return "layout";
        case KH_DLG_INIT_VALUES: return "init-values";
        case KH_DLG_NOTIFY: return "notify";
        case KH_DLG_COMMAND: return "command";
        case KH_DLG_CLOSE_QUERY: return "close-query";
        case KH_DLG_WINDOW_DESTROYED: return "window-destroyed";
        case KH_DLG_PERIODIC: return "periodic";
        default: return "message";
    }
}
}  // namespace

// Unlisted ids still get a label, so id 500 becomes "Command 500". MenuCommand stores this text as
// the item's label.
std::string Host::HostCommandName(int32_t id) {
    switch (id) {
        case 12097: return "Close Window";
        case 12099: return "Render to Picture Viewer";
        case 12163: return "Render View";
        default: return "Command " + std::to_string(id);
    }
}

// Sorting the serials gives creation order without relying on the order in which the table lists
// its live entries. The result is a copy, so a handle in it can go stale if its dialog is freed
// while a caller walks the list.
std::vector<KhDialog*> Host::Dialogs() const {
    std::vector<KhDialog*> out;
    std::vector<uint64_t> serials;
    for (const auto& [serial, d] : dialogs_.Live()) serials.push_back(serial);
    std::sort(serials.begin(), serials.end());
    for (uint64_t serial : serials) out.push_back(static_cast<KhDialog*>(dialogs_.HandleOf(serial)));
    return out;
}

// Drops the lookup's reason, so a dead handle is simply null here. The pointer holds only until
// DialogFree erases the entry, which is why callers look the handle up again after every Dispatch
// that could have run module code.
DialogObj* Host::FindDialog(KhDialog* handle) {
    Lookup why = Lookup::kLive;
    auto* p = dialogs_.Find(handle, why);
    return p ? p->get() : nullptr;
}

// If several open windows share the plug-in id, the one created first wins.
KhDialog* Host::OpenDialogOf(int32_t plugin_id) {
    for (KhDialog* d : Dialogs()) {
        DialogObj* obj = FindDialog(d);
        if (obj && obj->open && obj->plugin_id == plugin_id) return d;
    }
    return nullptr;
}

// Sends one message to the dialog's callback and returns its raw answer. A dead handle answers
// KH_FALSE with no call and no transcript entry. The callback may free the dialog, rebuild its
// window or re-enter this method, so callers must not keep DialogObj or Gadget pointers across it.
int32_t Host::Dispatch(KhDialog* handle, int32_t message, int32_t arg) {
    DialogObj* d = FindDialog(handle);
    if (d == nullptr) return KH_FALSE;
    const KhDialogMessage m{message, arg, nullptr};
    int32_t answer = KH_FALSE;
    // Read before the CallScope below is entered. A command sent from within another module call
    // is not outermost, and so leaves the outer command's snapshot and render record alone.
    const bool outermost = calls_.empty();
    // Only arms the snapshot; BeforeSceneChange makes the copy when it is needed. Setting
    // render_seen_ to JSON null marks "no render yet", which is what the test after the callback
    // looks for.
    if (outermost && message == KH_DLG_COMMAND && transcript_.Enabled()) {
        scene_before_command_.reset();
        scene_snapshot_pending_ = true;
        render_seen_ = nullptr;
    }
    {
        // The inner block ends this scope before the answer is recorded and before queued closes
        // run, so neither counts as part of this module call. A command's label carries its id, as
        // in "dialog command 1001".
        CallScope scope(*this, std::string("dialog ") + MessageName(message) +
                                   (message == KH_DLG_COMMAND ? " " + std::to_string(arg) : std::string()));
        ++dispatch_depth_;
        // While this flag is set, LayoutDialog accepts the gadget and menu building operations
        // without reporting a violation.
        if (message == KH_DLG_LAYOUT) d->in_layout = true;
        answer = d->callbacks->dispatch(d->user, handle, &m);
        d = FindDialog(handle);  // the callback may have freed it
        if (d && message == KH_DLG_LAYOUT) d->in_layout = false;
        --dispatch_depth_;
    }
    // Notify, periodic and window-destroyed messages leave no entry of their own here.
    switch (transcript_.Enabled() ? message : 0) {
        case KH_DLG_LAYOUT:
        case KH_DLG_INIT_VALUES:
        case KH_DLG_CLOSE_QUERY:
            transcript_.Add({{"event", MessageName(message)}, {"answer", answer != KH_FALSE}});
            break;
        case KH_DLG_COMMAND:
            transcript_.Add({{"event", "command"}, {"id", arg}, {"answer", answer != KH_FALSE}});
            break;
        default:
            break;
    }
    if (outermost && message == KH_DLG_COMMAND) {
        // Disarmed even when the command changed nothing, so that a later change made outside a
        // command does not take a snapshot. The report follows the command's own entry in the
        // transcript.
        scene_snapshot_pending_ = false;
        if (!render_seen_.is_null()) ReportRender();
    }
    // At depth zero no dialog callback is left on the stack, so windows can be torn down without
    // pulling state from under a running callback.
    if (dispatch_depth_ == 0) RunPendingCloses();
    return answer;
}

// What the render saw against the scene before the command, and whether the
// scene is back as it was.
void Host::ReportRender() {
    // Each row is [key, value before, value during the render], with null for a side that lacks
    // the key. A setting 7 that went from 1 to 0 gives [7, 1, 0].
    json changed = json::array();
    json switched_off = json::array();
    // Indexing a const json does not insert missing keys, so whoever fills render_seen_ must
    // supply id, name, render_settings and post_effects.
    const json& seen = render_seen_;
    if (scene_before_command_) {
        const ContainerData& before = scene_before_command_->render_settings.data;
        // JSON object keys are strings, so each one is turned back into the integer id that the
        // container is searched by.
        for (const auto& [key, during] : seen["render_settings"].items()) {
            const Value* b = before.Find(static_cast<int32_t>(std::stol(key)));
            const json was = b ? ToJson(*b) : json(nullptr);
            // JSON comparison treats 1 and 1.0 as equal. The second test catches a setting that
            // kept its number but changed between integer and floating point.
            if (was != during || (b && during.is_number_float() != was.is_number_float()))
                changed.push_back({std::stoi(key), was, during});
        }
        // The loop above sees only keys present during the render; this one adds those that were
        // there before and had gone by then.
        for (const auto& [k, v] : before.Entries())
            if (!seen["render_settings"].contains(std::to_string(k))) changed.push_back({k, ToJson(v), nullptr});
        const auto& effects = scene_before_command_->post_effects;
        // Effects are paired by list position, and the shorter list sets the limit.
        for (std::size_t i = 0; i < effects.size() && i < seen["post_effects"].size(); ++i) {
            const int32_t bits = seen["post_effects"][i]["bits"].get<int32_t>();
            // Lists an effect only when bit 4 was clear before and set during the render: bits 1
            // becoming 5 counts, while 4 staying 4 does not because it was already off.
            if ((effects[i].bits & 4) == 0 && (bits & 4) != 0) switched_off.push_back(effects[i].type);
        }
    }
    // With no document both before and now, the scene counts as restored; with one on only one
    // side it does not.
    bool restored = scene_before_command_.has_value() == scene_.has_value();
    if (restored && scene_) {
        // The size comparison comes first because the loop below indexes both lists with the same
        // i. Effects must match in order, by type and bits.
        restored = scene_->render_settings.data == scene_before_command_->render_settings.data &&
                   scene_->post_effects.size() == scene_before_command_->post_effects.size();
        for (std::size_t i = 0; restored && i < scene_->post_effects.size(); ++i)
            restored = scene_->post_effects[i].type == scene_before_command_->post_effects[i].type &&
                       scene_->post_effects[i].bits == scene_before_command_->post_effects[i].bits;
    }
    transcript_.Add({{"event", "render-report"},
                     {"command", seen["id"]},
                     {"name", seen["name"]},
                     {"changed", changed},
                     {"switched_off", switched_off},
                     {"restored", restored}});
}

// Lays the window out from nothing, then asks the module for initial values. If the layout
// callback answers KH_FALSE or frees the dialog, the result is false and no init-values message is
// sent. The layouts counter includes failed attempts.
bool Host::BuildWindow(KhDialog* handle) {
    DialogObj* d = FindDialog(handle);
    if (d == nullptr) return false;
    d->gadgets.clear();
    d->title.clear();
    ++d->layouts;
    const bool laid_out = Dispatch(handle, KH_DLG_LAYOUT, 0) != KH_FALSE;
    d = FindDialog(handle);
    if (d == nullptr || !laid_out) {
        if (d) d->open = false;
        return false;
    }
    // Set before init-values is sent, so a dialog_close made from that callback finds an open
    // window and is queued instead of refused.
    d->open = true;
    Dispatch(handle, KH_DLG_INIT_VALUES, 0);
    return true;
}

// Does nothing on a closed window. The DialogObj stays in the table, so the same handle can be
// opened again.
void Host::DestroyWindow(KhDialog* handle, bool notify) {
    DialogObj* d = FindDialog(handle);
    if (d == nullptr || !d->open) return;
    // Cleared before the notification, so a close requested from the window-destroyed callback
    // finds nothing open and cannot start a second teardown.
    d->open = false;
    d->gadgets.clear();
    if (notify) Dispatch(handle, KH_DLG_WINDOW_DESTROYED, 0);
}

// True means the window went away. False covers a window that was not open, a close-query the
// module objected to with a nonzero answer, and a dialog freed during that query.
bool Host::CloseWindow(KhDialog* handle, bool ask) {
    DialogObj* d = FindDialog(handle);
    if (d == nullptr || !d->open) return false;
    if (ask && Dispatch(handle, KH_DLG_CLOSE_QUERY, 0) != KH_FALSE) return false;  // the dialog objects
    d = FindDialog(handle);
    if (d == nullptr) return false;
    // Recorded before teardown, so this entry precedes anything the module does in its
    // window-destroyed callback.
    transcript_.Add({{"event", "window-close"}, {"id", d->plugin_id}});
    DestroyWindow(handle, true);
    return true;
}

// A handle is taken off the queue before it is closed, because CloseWindow dispatches messages and
// Dispatch comes back here at depth zero. The nested run must not find the same handle again.
// Closes queued meanwhile are picked up by the loop.
void Host::RunPendingCloses() {
    while (!pending_closes_.empty()) {
        KhDialog* handle = pending_closes_.front();
        pending_closes_.erase(pending_closes_.begin());
        CloseWindow(handle, true);
    }
}

// Every check comes before the gadget is touched, so a refusal changes nothing and sends no
// message. True means the command was delivered, whatever the module answered.
bool Host::UserSetGadget(KhDialog* handle, int32_t gadget, int32_t value, std::string& error, bool force) {
    DialogObj* d = FindDialog(handle);
    if (d == nullptr || !d->open) {
        error = "the dialog is not open";
        return false;
    }
    Gadget* g = d->FindGadget(gadget);
    if (g == nullptr) {
        error = "the dialog has no gadget " + std::to_string(gadget);
        return false;
    }
    // The value is an entry's id, not its position: with entries 10 and 20, the value 20 is
    // accepted and 1 is refused.
    if (g->kind == "choice") {
        bool found = false;
        for (const auto& [id, label] : g->entries) found = found || id == value;
        if (!found) {
            error = "gadget " + std::to_string(gadget) + " has no entry " + std::to_string(value);
            return false;
        }
    } else if (g->kind == "switch") {
        if (value != 0 && value != 1) {
            error = "a switch is on or off";
            return false;
        }
    } else {
        error = "gadget " + std::to_string(gadget) + " holds no value (" + g->kind + ")";
        return false;
    }
    // force lifts this check alone; the kind and value checks above still apply.
    if (!g->enabled && !force) {
        // A user cannot work a disabled gadget; sessions say so plainly.
        error = "gadget " + std::to_string(gadget) + " is disabled";
        return false;
    }
    // Stored before the dispatch so that the command callback reads the new value through
    // gadget_get_int32. A user's pick is definite, so the mixed state is dropped.
    g->value = value;
    g->value_set = true;
    g->tristate = false;
    Dispatch(handle, KH_DLG_COMMAND, gadget);
    return true;
}

// Gadgets are searched before menus. If the id belongs to a gadget that is not a button, the call
// fails at once, even if a menu item has the same id.
bool Host::UserCommand(KhDialog* handle, int32_t id, std::string& error) {
    DialogObj* d = FindDialog(handle);
    if (d == nullptr || !d->open) {
        error = "the dialog is not open";
        return false;
    }
    bool known = false;
    if (Gadget* g = d->FindGadget(id)) {
        if (g->kind != "button") {
            error = "gadget " + std::to_string(id) + " is not a button";
            return false;
        }
        if (!g->enabled) {
            error = "button " + std::to_string(id) + " is disabled";
            return false;
        }
        known = true;
    }
    // Host command items count as well and reach the module as an ordinary command message.
    // Separators are left out by kind because they carry id 0, which would otherwise make 0 a
    // known command.
    for (const auto& m : d->menus)
        for (const auto& item : m.items)
            if (item.kind != MenuItem::kSeparator && item.id == id) known = true;
    if (!known) {
        error = "the dialog has no button or menu item " + std::to_string(id);
        return false;
    }
    Dispatch(handle, KH_DLG_COMMAND, id);
    return true;
}

// The module is asked first, so false can mean that it objected and the window is still open.
bool Host::UserClose(KhDialog* handle) { return CloseWindow(handle, true); }

// A dead handle yields just the event name and "open": false. A dialog closed through
// DestroyWindow still shows its id, title and menus, but its gadget list is empty.
json Host::DescribeDialog(KhDialog* handle) {
    DialogObj* d = FindDialog(handle);
    json j = {{"event", "dialog"}};
    if (d == nullptr) {
        j["open"] = false;
        return j;
    }
    j["open"] = d->open;
    j["id"] = d->plugin_id;
    j["title"] = d->title;
    json gadgets = json::array();
    for (const auto& g : d->gadgets) {
        if (g.kind != "choice" && g.kind != "switch" && g.kind != "button") continue;
        json o = {{"id", g.id}, {"kind", g.kind}, {"label", g.label}, {"enabled", g.enabled}};
        // A switch is written as true or false, a choice as the id of its selected entry.
        if (g.kind == "switch") o["value"] = g.value != 0;
        if (g.kind == "choice") {
            o["value"] = g.value;
            json entries = json::array();
            for (const auto& [id, label] : g.entries) entries.push_back({id, label});
            o["entries"] = entries;
        }
        if (g.kind != "button" && g.tristate) o["tristate"] = true;
        gadgets.push_back(std::move(o));
    }
    j["gadgets"] = gadgets;
    json menus = json::array();
    for (const auto& m : d->menus) {
        json items = json::array();
        for (const auto& item : m.items) {
            // The key tells readers the kind of item: "separator", "command" for a host command,
            // or "id" for an item of the module's own.
            if (item.kind == MenuItem::kSeparator) {
                items.push_back({{"separator", true}});
            } else if (item.kind == MenuItem::kCommand) {
                items.push_back({{"command", item.id}, {"label", item.label}});
            } else {
                items.push_back({{"id", item.id}, {"label", item.label}});
            }
        }
        menus.push_back({{"title", m.title}, {"items", items}});
    }
    j["menus"] = menus;
    return j;
}

// --- The dialog table ----------------------------------------------------------

void Host::Impl::DialogFree(const KhDialogTable* self, KhDialog* d) {
    // Null is ignored before the handle check, so freeing nothing is not an error.
    Host& h = Of(self);
    if (d == nullptr) return;
    if (Dlg(h, d, "dialog_free") == nullptr) return;
    // No callbacks: the module's object is being destroyed.
    h.DestroyWindow(d, false);
    // The queue must forget the handle before it dies, or RunPendingCloses would later try it. The
    // table entry goes last because DestroyWindow still has to look it up.
    std::erase(h.pending_closes_, d);
    h.dialogs_.Erase(d);
}

// Opening a window that is already open succeeds without a rebuild. Position, size and type are
// only recorded in the transcript.
KhBool Host::Impl::DialogOpen(const KhDialogTable* self, KhDialog* d, int32_t type, int32_t x, int32_t y, int32_t w,
                              int32_t hgt) {
    Host& h = Of(self);
    DialogObj* dlg = Dlg(h, d, "dialog_open");
    if (dlg == nullptr) return KH_FALSE;
    bool answer = true;
    // The missing binding is reported, but the open still goes ahead.
    if (!dlg->bound) {
        h.Violation("dialog_open on a dialog that was never bound to a plug-in id");
    }
    if (!dlg->open) answer = h.BuildWindow(d);
    // The layout or init-values callback may have freed the dialog; the entry then shows 0 for
    // both ids.
    dlg = h.FindDialog(d);
    h.transcript_.Add({{"event", "dialog-open"},
                       {"id", dlg ? dlg->plugin_id : 0},
                       {"sub", dlg ? dlg->sub_id : 0},
                       {"type", type},
                       {"x", x},
                       {"y", y},
                       {"w", w},
                       {"h", hgt},
                       {"answer", answer}});
    return answer ? KH_TRUE : KH_FALSE;
}

KhBool Host::Impl::DialogRestore(const KhDialogTable* self, KhDialog* d, void* layout_data) {
    Host& h = Of(self);
    DialogObj* dlg = Dlg(h, d, "dialog_restore");
    if (dlg == nullptr) return KH_FALSE;
    // The token is recognised by its address; the integer stored there plays no part.
    if (layout_data != &h.layout_token_) {
        h.Violation("dialog_restore with layout data the host did not hand out");
        return KH_FALSE;
    }
    // The host rebuilds the layout that holds the window: the old window
    // goes, a new one is built.
    h.DestroyWindow(d, true);
    // The window-destroyed callback may have freed the dialog. BuildWindow looks the handle up
    // itself and answers false in that case.
    const bool answer = h.BuildWindow(d);
    dlg = h.FindDialog(d);
    h.transcript_.Add({{"event", "restore-layout"},
                       {"id", dlg ? dlg->plugin_id : 0},
                       {"sub", dlg ? dlg->sub_id : 0},
                       {"answer", answer}});
    return answer ? KH_TRUE : KH_FALSE;
}

// KH_TRUE from inside a callback means the close is queued, not done, and the later close-query
// can still stop it. The depth counts callbacks of all dialogs, so closing one dialog from
// another's callback waits too.
KhBool Host::Impl::DialogClose(const KhDialogTable* self, KhDialog* d) {
    Host& h = Of(self);
    DialogObj* dlg = Dlg(h, d, "dialog_close");
    if (dlg == nullptr || !dlg->open) return KH_FALSE;
    // Closing from inside the dialog's own callback happens once that
    // callback has returned, as a real window system would post it.
    if (h.dispatch_depth_ > 0) {
        // Repeated requests in one callback are queued once, so the module gets a single
        // close-query for them.
        if (std::find(h.pending_closes_.begin(), h.pending_closes_.end(), d) == h.pending_closes_.end())
            h.pending_closes_.push_back(d);
        return KH_TRUE;
    }
    return h.CloseWindow(d, true) ? KH_TRUE : KH_FALSE;
}

namespace {
// [layout] operations outside the layout callback are a break of the contract.
DialogObj* LayoutDialog(Host& h, DialogObj* d, const char* op) {
    // Reports the misuse but passes the dialog on, so the operation still takes effect. Null
    // passes through for the caller's own test.
    if (d && !d->in_layout) h.Violation(std::string(op) + " outside the dialog's layout callback");
    return d;
}
}  // namespace

KhBool Host::Impl::ChoiceClear(const KhDialogTable* self, KhDialog* d, int32_t gadget) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "choice_clear"), "choice_clear");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (g == nullptr || g->kind != "choice") return KH_FALSE;
    // Only the entries go; the gadget keeps its current value.
    g->entries.clear();
    return KH_TRUE;
}

KhBool Host::Impl::ChoiceAdd(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t entry,
                             const char* label) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "choice_add"), "choice_add");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (g == nullptr || g->kind != "choice") return KH_FALSE;
    // Entries keep the order of the calls, and a repeated id is added again rather than replaced.
    g->entries.emplace_back(entry, Text(label));
    return KH_TRUE;
}

KhBool Host::Impl::MenuClear(const KhDialogTable* self, KhDialog* d) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "menu_clear"), "menu_clear");
    if (dlg == nullptr) return KH_FALSE;
    dlg->menus.clear();
    // Resetting both flags lets the module start over after a sub-menu left open, which would
    // otherwise make the next menu_begin fail.
    dlg->menu_open = false;
    dlg->menu_finished = false;
    return KH_TRUE;
}

KhBool Host::Impl::MenuBegin(const KhDialogTable* self, KhDialog* d, const char* title) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "menu_begin"), "menu_begin");
    if (dlg == nullptr) return KH_FALSE;
    // Sub-menus do not nest. The refused call leaves the first one open, and later items still go
    // into it.
    if (dlg->menu_open) {
        h.Violation("menu_begin while a sub-menu is still open");
        return KH_FALSE;
    }
    dlg->menus.push_back({Text(title), {}});
    dlg->menu_open = true;
    return KH_TRUE;
}

namespace {
// Items go to the last sub-menu, the only one that can be open. A null dialog just fails here,
// since the caller has already run the handle check.
bool AddMenuItem(Host& h, DialogObj* dlg, const char* op, MenuItem item) {
    if (dlg == nullptr) return false;
    if (!dlg->menu_open || dlg->menus.empty()) {
        h.Violation(std::string(op) + " outside a sub-menu");
        return false;
    }
    dlg->menus.back().items.push_back(std::move(item));
    return true;
}
}  // namespace

KhBool Host::Impl::MenuItem(const KhDialogTable* self, KhDialog* d, int32_t id, const char* label) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "menu_item"), "menu_item");
    // Inside Impl, the plain name MenuItem means this function, so the type needs its namespace.
    return AddMenuItem(h, dlg, "menu_item", {khost::MenuItem::kItem, id, Text(label)}) ? KH_TRUE : KH_FALSE;
}

KhBool Host::Impl::MenuSeparator(const KhDialogTable* self, KhDialog* d) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "menu_separator"), "menu_separator");
    return AddMenuItem(h, dlg, "menu_separator", {khost::MenuItem::kSeparator, 0, {}}) ? KH_TRUE : KH_FALSE;
}

KhBool Host::Impl::MenuCommand(const KhDialogTable* self, KhDialog* d, int32_t command) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "menu_command"), "menu_command");
    // The label is fixed when the item is added: command 12099 is stored as "Render to Picture
    // Viewer".
    return AddMenuItem(h, dlg, "menu_command", {khost::MenuItem::kCommand, command, HostCommandName(command)})
               ? KH_TRUE
               : KH_FALSE;
}

KhBool Host::Impl::MenuEnd(const KhDialogTable* self, KhDialog* d) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "menu_end"), "menu_end");
    if (dlg == nullptr) return KH_FALSE;
    if (!dlg->menu_open) {
        h.Violation("menu_end without an open sub-menu");
        return KH_FALSE;
    }
    dlg->menu_open = false;
    return KH_TRUE;
}

KhBool Host::Impl::MenuFinish(const KhDialogTable* self, KhDialog* d) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "menu_finish"), "menu_finish");
    if (dlg == nullptr) return KH_FALSE;
    // Unlike menu_begin, this reports the open sub-menu and still marks the menu finished.
    if (dlg->menu_open) h.Violation("menu_finish while a sub-menu is still open");
    dlg->menu_finished = true;
    return KH_TRUE;
}

KhBool Host::Impl::GadgetGetInt32(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t* value) {
    Host& h = Of(self);
    DialogObj* dlg = Dlg(h, d, "gadget_get_int32");
    if (dlg == nullptr) return KH_FALSE;
    if (value == nullptr) {
        h.Violation("gadget_get_int32 without an output");
        return KH_FALSE;
    }
    Gadget* g = dlg->FindGadget(gadget);
    // On failure the output is left untouched, so the module must check the answer before using
    // its variable.
    if (g == nullptr || (g->kind != "choice" && g->kind != "switch")) return KH_FALSE;
    *value = g->value;
    return KH_TRUE;
}

// Sends no command message, so a module can set values inside its command callback without being
// called again. The value is not checked against the choice's entries, unlike in UserSetGadget.
KhBool Host::Impl::GadgetSetInt32(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t value,
                                  KhBool tri) {
    Host& h = Of(self);
    DialogObj* dlg = Dlg(h, d, "gadget_set_int32");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (g == nullptr || (g->kind != "choice" && g->kind != "switch")) return KH_FALSE;
    g->value = value;
    g->value_set = true;
    g->tristate = tri != KH_FALSE;
    return KH_TRUE;
}

KhBool Host::Impl::GadgetSetBool(const KhDialogTable* self, KhDialog* d, int32_t gadget, KhBool value, KhBool tri) {
    Host& h = Of(self);
    DialogObj* dlg = Dlg(h, d, "gadget_set_bool");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (g == nullptr || (g->kind != "choice" && g->kind != "switch")) return KH_FALSE;
    // Any nonzero input is stored as 1, so a later gadget_get_int32 reads exactly 0 or 1.
    g->value = value != KH_FALSE ? 1 : 0;
    g->value_set = true;
    g->tristate = tri != KH_FALSE;
    return KH_TRUE;
}

// Works on gadgets of every kind. A disabled one makes UserCommand, and UserSetGadget without
// force, refuse the user's action.
KhBool Host::Impl::GadgetEnable(const KhDialogTable* self, KhDialog* d, int32_t gadget, KhBool enabled) {
    Host& h = Of(self);
    DialogObj* dlg = Dlg(h, d, "gadget_enable");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (g == nullptr) return KH_FALSE;
    g->enabled = enabled != KH_FALSE;
    return KH_TRUE;
}

KhBool Host::Impl::LoadDialogResource(const KhDialogTable* self, KhDialog* d, int32_t id, const KhResource* r,
                                      int32_t flags) {
    Host& h = Of(self);
    DialogObj* dlg = LayoutDialog(h, Dlg(h, d, "load_dialog_resource"), "load_dialog_resource");
    // Both handles are checked before either result is tested, so a call with two bad ones has
    // both examined.
    ResourceObj* res = Check(h, h.resources_, r, "load_dialog_resource");
    if (dlg == nullptr || res == nullptr) return KH_FALSE;
    (void)flags;
    // Taken only after the handles pass, so a planned failure is not used up by a call that would
    // have failed anyway.
    if (h.TakeFault(Fault::kDialogResource)) return KH_FALSE;
    return h.LoadDialogInto(*dlg, *res, id) ? KH_TRUE : KH_FALSE;
}

}  // namespace khost
