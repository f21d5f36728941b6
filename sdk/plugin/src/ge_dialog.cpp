// GeDialog: the host-side dialog and the dispatcher that turns its messages
// into virtual calls.
#include "kestrel_sdk/ge_dialog.h"

#include "bridge.h"
#include "kh_dialog.h"

#include <string>

namespace kestrel::sdk {

using detail::Bridge;

namespace {

// Connects a host dialog and its GeDialog object in both directions. Inward, the host calls
// Dispatch with the pointer the constructor registered; Dispatch repacks the record and calls
// Message, which picks the handler for the id. Outward, the wrappers call the dialog table with
// dialog_ and answer false when either is null. An exception from a handler ends in Dispatch as
// KH_FALSE and does not reach the host.
int32_t Dispatch(void* user, KhDialog* /*dialog*/, const KhDialogMessage* message) noexcept {
    if (user == nullptr || message == nullptr) return KH_FALSE;
    try {
        DialogMessage m;
        m.id = message->id;
        m.arg = message->arg;
        // ContainerView holds a non-const handle, so the const is cast off here. The handlers take
        // the view by const reference, and its setters are not const.
        m.data = Bridge::View(const_cast<KhContainer*>(message->data));
        return static_cast<GeDialog*>(user)->Message(m);
    } catch (...) {
        return KH_FALSE;
    }
}

// One record serves every dialog; the user pointer given at creation tells the objects apart.
const KhDialogCallbacks kCallbacks{KH_ABI_VERSION, sizeof(KhDialogCallbacks), Dispatch};

// Runs f with a UTF-8 copy of text; false when the copy cannot be made.
template <class F>
bool WithText(std::string_view text, F&& f) {
    // The table functions take a zero-terminated string, which a string_view need not be. The copy
    // lives only until f returns, and an exception from f also ends as false.
    try {
        const std::string s(text);
        return f(s.c_str());
    } catch (...) {
        return false;
    }
}

}  // namespace

GeDialog::GeDialog() {
    const KhDialogTable* t = Bridge::Dialog();
    // The host is given this as the user pointer, so the object must stay at its address until
    // dialog_free.
    if (t) dialog_ = t->dialog_create(t, &kCallbacks, this);
}

GeDialog::~GeDialog() {
    const KhDialogTable* t = Bridge::Dialog();
    // The derived part is already destroyed here, so a message sent during dialog_free would reach
    // the base handlers and not the plug-in's overrides.
    if (t && dialog_) t->dialog_free(t, dialog_);
    dialog_ = nullptr;
}

bool GeDialog::CreateLayout() { return true; }
bool GeDialog::InitValues() { return true; }
bool GeDialog::CoreMessage(int32_t, const ContainerView&) { return true; }
bool GeDialog::Command(int32_t, const ContainerView&) { return true; }
// The one bool default here that is false; Message passes it on as KH_FALSE for a close query.
bool GeDialog::AskClose() { return false; }
void GeDialog::Periodic(const ContainerView&) {}
void GeDialog::DestroyWindow() {}

int32_t GeDialog::Message(const DialogMessage& message) {
    switch (message.id) {
        case DialogMessage::kLayout:
            return CreateLayout() ? KH_TRUE : KH_FALSE;
        case DialogMessage::kInitValues:
            return InitValues() ? KH_TRUE : KH_FALSE;
        case DialogMessage::kNotify:
            return CoreMessage(message.arg, message.data) ? KH_TRUE : KH_FALSE;
        case DialogMessage::kCommand:
            return Command(message.arg, message.data) ? KH_TRUE : KH_FALSE;
        case DialogMessage::kCloseQuery:
            return AskClose() ? KH_TRUE : KH_FALSE;
        case DialogMessage::kWindowDestroyed:
            DestroyWindow();
            return KH_TRUE;
        case DialogMessage::kPeriodic:
            Periodic(message.data);
            return KH_TRUE;
        default:
            return KH_FALSE;
    }
}

// Expands to a whole function body that returns on either path, so no statement after it would
// run. It declares t itself, which is how expr can name the table. Only an exact KH_TRUE counts as
// success.
#define KH_DIALOG_CALL(expr)                                  \
    const KhDialogTable* t = Bridge::Dialog();                \
    if (t == nullptr || dialog_ == nullptr) return false;     \
    return (expr) == KH_TRUE

bool GeDialog::Bind(int32_t plugin_id, int32_t sub_id) { KH_DIALOG_CALL(t->dialog_bind(t, dialog_, plugin_id, sub_id)); }

bool GeDialog::Open(int32_t type, int32_t x, int32_t y, int32_t width, int32_t height) {
    KH_DIALOG_CALL(t->dialog_open(t, dialog_, type, x, y, width, height));
}

bool GeDialog::RestoreFromLayout(void* layout_data) { KH_DIALOG_CALL(t->dialog_restore(t, dialog_, layout_data)); }

bool GeDialog::Close() { KH_DIALOG_CALL(t->dialog_close(t, dialog_)); }

bool GeDialog::LoadDialogResource(int32_t id, const ResourceSet& resource, int32_t flags) {
    // Keeps the null handle of an unopened set from reaching the host.
    if (!resource) return false;
    KH_DIALOG_CALL(t->load_dialog_resource(t, dialog_, id, Bridge::Handle(resource), flags));
}

bool GeDialog::ChoiceClear(int32_t gadget) { KH_DIALOG_CALL(t->choice_clear(t, dialog_, gadget)); }

bool GeDialog::ChoiceAdd(int32_t gadget, int32_t entry, std::string_view label) {
    const KhDialogTable* t = Bridge::Dialog();
    if (t == nullptr || dialog_ == nullptr) return false;
    // The checks above come first, so no copy of the label is made when there is no dialog to send
    // it to.
    return WithText(label, [&](const char* s) { return t->choice_add(t, dialog_, gadget, entry, s) == KH_TRUE; });
}

// Each menu wrapper passes on a single step and keeps no record of how far the menu has got, so
// the order of the calls is up to the caller.
bool GeDialog::MenuClear() { KH_DIALOG_CALL(t->menu_clear(t, dialog_)); }

bool GeDialog::MenuBegin(std::string_view title) {
    const KhDialogTable* t = Bridge::Dialog();
    if (t == nullptr || dialog_ == nullptr) return false;
    return WithText(title, [&](const char* s) { return t->menu_begin(t, dialog_, s) == KH_TRUE; });
}

bool GeDialog::MenuItem(int32_t id, std::string_view label) {
    const KhDialogTable* t = Bridge::Dialog();
    if (t == nullptr || dialog_ == nullptr) return false;
    return WithText(label, [&](const char* s) { return t->menu_item(t, dialog_, id, s) == KH_TRUE; });
}

bool GeDialog::MenuSeparator() { KH_DIALOG_CALL(t->menu_separator(t, dialog_)); }
bool GeDialog::MenuCommand(int32_t command) { KH_DIALOG_CALL(t->menu_command(t, dialog_, command)); }
bool GeDialog::MenuEnd() { KH_DIALOG_CALL(t->menu_end(t, dialog_)); }
bool GeDialog::MenuFinish() { KH_DIALOG_CALL(t->menu_finish(t, dialog_)); }

#undef KH_DIALOG_CALL

}  // namespace kestrel::sdk
