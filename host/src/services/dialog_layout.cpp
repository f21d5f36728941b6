// What a dialog's layout callback builds: the dialog resource's gadgets, the
// choice entries and the menu bar. These are [layout] operations.
#include "io/dialog_resource.h"
#include "model/events_scene.h"
#include "platform/platform.h"
#include "services/dialogs.h"
#include "services/host_commands.h"
#include "kh_dialog.h"

#include <cctype>
#include <set>

namespace khost {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a signed char gives for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The gadgets of a resource tree, in order; a static text names the
// drop-down that follows it.
bool CollectGadgets(const ResItem& item, std::vector<Gadget>& gadgets, std::set<int32_t>& seen,
                    const std::string& file, ResourceError& error) {
    // Points at the label of the static text just before the current sibling. For example, a
    // STATICTEXT "Mode" followed by a COMBOBOX without a label gives a choice gadget labelled
    // "Mode". Each nesting level has its own caption, so a text outside a group never names a
    // drop-down inside it.
    const std::string* caption = nullptr;
    for (const ResItem& child : item.children) {
        if (child.type == "STATICTEXT") caption = &child.label;
        // An item with id 0 becomes no gadget, but its children are still visited below.
        if (child.id != 0) {
            // The set is shared by the whole recursion, so an id must be unique across the tree
            // and not just among siblings. FindGadget returns the first match, so a second gadget
            // with the same id could not be reached.
            if (!seen.insert(child.id).second) {
                error = {file, child.line, "gadget id " + std::to_string(child.id) + " is used twice"};
                return false;
            }
            Gadget g;
            g.id = child.id;
            g.label = child.label;
            if (g.label.empty() && child.type == "COMBOBOX" && caption) g.label = *caption;
            if (child.type == "CHECKBOX") {
                g.kind = GadgetKind::kSwitch;
            } else if (child.type == "COMBOBOX") {
                g.kind = GadgetKind::kChoice;
            } else if (child.type == "BUTTON") {
                g.kind = GadgetKind::kButton;
            } else if (child.type == "GROUP") {
                g.kind = GadgetKind::kGroup;
            } else {
                // Whatever is not named above, static texts included, becomes a text gadget, which
                // holds no value; the value getter and setters answer KH_FALSE for it.
                g.kind = GadgetKind::kText;
            }
            gadgets.push_back(std::move(g));
        }
        // Anything other than a static text uses up the caption. With a button between the text
        // and the drop-down, the drop-down stays unlabelled.
        if (child.type != "STATICTEXT") caption = nullptr;
        if (!CollectGadgets(child, gadgets, seen, file, error)) return false;
    }
    return true;
}

}  // namespace

// A call at the wrong time is reported, yet the dialog is still returned and the operation goes
// ahead. Null therefore means only that the handle did not pass Checked, and callers must test for
// it.
DialogObj* DialogService::InLayout(KhDialog* d, const char* op) {
    DialogObj* dlg = Checked(d, op);
    if (dlg && !dlg->in_layout) core_.Violation(std::string(op) + " outside the dialog's layout callback");
    return dlg;
}

// Dialog resources are read from res/dialogs/<symbol>.res (the symbol of the
// dialog id, lower case), with labels from the dialog's own string table in
// res/strings_en-US/dialogs/<symbol>.str, then the global one.
bool DialogService::LoadDialogInto(DialogObj& dialog, const ResourceObj& resource, int32_t id) {
    // Parsed dialogs are kept per resource folder and id, so a window that is rebuilt does not
    // read its files again. ReclaimAtUnload empties the cache.
    const auto key = std::make_pair(resource.folder, id);
    if (auto known = built_.find(key); known != built_.end()) {
        // The dialog gets its own copy of the gadgets, replacing what it had. Values and entries
        // set later stay in that copy and do not leak into the cached template.
        dialog.gadgets = known->second.gadgets;
        dialog.title = known->second.tree->label;
        dialog.layout = known->second.tree;
        return true;
    }
    // Each failure below is logged with the resource folder and ends the load. The dialog and the
    // cache are assigned only at the very end, so a failed load leaves both as they were and the
    // next attempt reads the files again.
    auto fail = [&](const std::string& text) {
        core_.Log().Add(event::ResourceError{platform::Utf8(resource.folder), text});
        return false;
    };
    auto symbol = resource.symbols().by_id.find(id);
    if (symbol == resource.symbols().by_id.end()) return fail("no symbol for dialog " + std::to_string(id));
    const fs::path res = resource.folder / "res";
    // The file name comes from the symbol and not from the number: a symbol DLG_MAIN leads to
    // dlg_main.res.
    const std::string base = Lower(symbol->second);
    const fs::path file = res / "dialogs" / (base + ".res");
    std::string why;
    auto text = ReadTextFile(file, why);
    if (!text) return fail(why);
    ResourceError error;
    auto tree = ParseDialogResource(*text, platform::Utf8(file), resource.symbols(), error);
    if (!tree) return fail(error.Describe());
    // The file is found through the symbol, so its own id has to be compared as well; otherwise
    // another dialog's gadgets would be cached under this id.
    if (tree->id != id) return fail(platform::Utf8(file) + " describes another dialog");

    // The dialog's own string table may be left out (its labels then come
    // from the global one), but one that is there and cannot be read is
    // named, not taken for absent.
    std::map<int32_t, std::string> dialog_strings;
    const fs::path strings_file = res / "strings_en-US" / "dialogs" / (base + ".str");
    bool missing = false;
    if (auto st = ReadTextFile(strings_file, why, missing)) {
        auto table = ParseStringTable(*st, platform::Utf8(strings_file), resource.symbols(), error);
        if (!table) return fail(error.Describe());
        dialog_strings = std::move(*table);
    } else if (!missing) {
        return fail(why);
    }
    // Labels have to be resolved before the gadgets are collected, because CollectGadgets copies
    // each label and also takes captions for drop-downs from them.
    if (!ResolveLabels(*tree, dialog_strings, resource.strings(), resource.symbols(), platform::Utf8(file), error))
        return fail(error.Describe());

    std::vector<Gadget> gadgets;
    std::set<int32_t> seen;
    if (!CollectGadgets(*tree, gadgets, seen, platform::Utf8(file), error)) return fail(error.Describe());
    BuiltDialog& built = built_[key];
    // The tree is moved only now that CollectGadgets has finished reading it. From here on tree is
    // spent, and the title is taken from the built copy.
    built.tree = std::make_shared<const ResItem>(std::move(*tree));
    built.gadgets = std::move(gadgets);
    dialog.gadgets = built.gadgets;
    dialog.title = built.tree->label;
    dialog.layout = built.tree;
    return true;
}

KhBool DialogService::LoadResource(const KhDialogTable* self, KhDialog* d, int32_t id, const KhResource* r,
                                   int32_t flags) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "load_dialog_resource");
    // Both handles are looked up before either result is tested, so a bad dialog handle does not
    // keep the resource handle from being checked too.
    const ResourceObj* res = s.resources_.Resource(r, "load_dialog_resource");
    if (dlg == nullptr || res == nullptr) return KH_FALSE;
    (void)flags;
    // When a fault is taken here, the load answers KH_FALSE before touching the cache or a file,
    // and no resource error is logged.
    if (s.core_.TakeFault(Fault::kDialogResource)) return KH_FALSE;
    return s.LoadDialogInto(*dlg, *res, id) ? KH_TRUE : KH_FALSE;
}

// --- Choice entries ----------------------------------------------------------------

KhBool DialogService::ChoiceClear(const KhDialogTable* self, KhDialog* d, int32_t gadget) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "choice_clear");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (g == nullptr || g->kind != GadgetKind::kChoice) return KH_FALSE;
    // Only the entries go. The gadget's value and its value_set mark stay, so a value may for a
    // time match no entry.
    g->entries.clear();
    return KH_TRUE;
}

KhBool DialogService::ChoiceAdd(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t entry,
                                const char* label) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "choice_add");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (g == nullptr || g->kind != GadgetKind::kChoice) return KH_FALSE;
    // Entries keep the order of the calls, and a repeated entry id is not refused.
    g->entries.emplace_back(entry, TextFrom(label));
    return KH_TRUE;
}

// --- The menu bar ------------------------------------------------------------------

KhBool DialogService::MenuClear(const KhDialogTable* self, KhDialog* d) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "menu_clear");
    if (dlg == nullptr) return KH_FALSE;
    // The flags are reset with the menus, so a sub-menu left open earlier does not make the next
    // menu_begin fail.
    dlg->menus.clear();
    dlg->menu_open = false;
    dlg->menu_finished = false;
    return KH_TRUE;
}

KhBool DialogService::MenuBegin(const KhDialogTable* self, KhDialog* d, const char* title) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "menu_begin");
    if (dlg == nullptr) return KH_FALSE;
    // Sub-menus do not nest: each menu_begin needs its menu_end before the next one. A refused
    // call leaves the open sub-menu as it is, and later entries still go there.
    if (dlg->menu_open) {
        s.core_.Violation("menu_begin while a sub-menu is still open");
        return KH_FALSE;
    }
    dlg->menus.push_back({TextFrom(title), {}});
    dlg->menu_open = true;
    return KH_TRUE;
}

// Shared end of the three entry calls, which pass on the result of InLayout untested; hence the
// null check. The parameter type is written with its namespace because inside the class MenuItem
// names the method.
bool DialogService::AddMenuEntry(DialogObj* dlg, const char* op, khost::MenuItem item) {
    if (dlg == nullptr) return false;
    if (!dlg->menu_open || dlg->menus.empty()) {
        core_.Violation(std::string(op) + " outside a sub-menu");
        return false;
    }
    dlg->menus.back().items.push_back(std::move(item));
    return true;
}

KhBool DialogService::MenuItem(const KhDialogTable* self, KhDialog* d, int32_t id, const char* label) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "menu_item");
    return s.AddMenuEntry(dlg, "menu_item", {khost::MenuItem::kItem, id, TextFrom(label)}) ? KH_TRUE : KH_FALSE;
}

KhBool DialogService::MenuSeparator(const KhDialogTable* self, KhDialog* d) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "menu_separator");
    // A separator carries id 0 and no label. UserCommand skips separators when it searches by id,
    // so it cannot be chosen.
    return s.AddMenuEntry(dlg, "menu_separator", {khost::MenuItem::kSeparator, 0, {}}) ? KH_TRUE : KH_FALSE;
}

// A host command by id: the host names it and runs it.
KhBool DialogService::MenuCommand(const KhDialogTable* self, KhDialog* d, int32_t command) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "menu_command");
    return s.AddMenuEntry(dlg, "menu_command", {khost::MenuItem::kCommand, command, HostCommandName(command)})
               ? KH_TRUE
               : KH_FALSE;
}

KhBool DialogService::MenuEnd(const KhDialogTable* self, KhDialog* d) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "menu_end");
    if (dlg == nullptr) return KH_FALSE;
    if (!dlg->menu_open) {
        s.core_.Violation("menu_end without an open sub-menu");
        return KH_FALSE;
    }
    // Only the flag changes. The sub-menu stays last in the list, and it may be empty.
    dlg->menu_open = false;
    return KH_TRUE;
}

KhBool DialogService::MenuFinish(const KhDialogTable* self, KhDialog* d) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.InLayout(d, "menu_finish");
    if (dlg == nullptr) return KH_FALSE;
    // An open sub-menu is reported, but the menu bar is still marked finished and the call
    // succeeds.
    if (dlg->menu_open) s.core_.Violation("menu_finish while a sub-menu is still open");
    dlg->menu_finished = true;
    return KH_TRUE;
}

}  // namespace khost
