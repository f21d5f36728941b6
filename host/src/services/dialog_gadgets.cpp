// Gadget values and enabling. A gadget the window lacks answers false and
// changes nothing.
#include "services/dialogs.h"

#include "kh_dialog.h"

namespace khost {

namespace {
bool HoldsValue(const Gadget* g) { return g != nullptr && g->HoldsValue(); }
}  // namespace

// The output is written only on success, so after KH_FALSE the caller's variable still has what it
// held before the call. A missing output is reported as a violation, while an unknown gadget or
// one without a value just answers KH_FALSE.
KhBool DialogService::GetInt32(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t* value) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.Checked(d, "gadget_get_int32");
    if (dlg == nullptr) return KH_FALSE;
    if (value == nullptr) {
        s.core_.Violation("gadget_get_int32 without an output");
        return KH_FALSE;
    }
    const Gadget* g = dlg->FindGadget(gadget);
    if (!HoldsValue(g)) return KH_FALSE;
    *value = g->value;
    return KH_TRUE;
}

KhBool DialogService::SetInt32(const KhDialogTable* self, KhDialog* d, int32_t gadget, int32_t value, KhBool tri) {
    return Enter<DialogService>(self).SetValue(d, "gadget_set_int32", gadget, value, tri);
}

KhBool DialogService::SetBool(const KhDialogTable* self, KhDialog* d, int32_t gadget, KhBool value, KhBool tri) {
    // A nonzero KhBool is stored as 1, so a value of 2 also ends up as 1. UserSetGadget allows a
    // switch no values but 0 and 1.
    return Enter<DialogService>(self).SetValue(d, "gadget_set_bool", gadget, value != KH_FALSE ? 1 : 0, tri);
}

// Both setters: a gadget that holds a value takes it, and its tri-state mode.
KhBool DialogService::SetValue(KhDialog* d, const char* op, int32_t gadget, int32_t value, KhBool tri) {
    DialogObj* dlg = Checked(d, op);
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (!HoldsValue(g)) return KH_FALSE;
    // The value is stored as given: it is not compared with a choice's entries, and no
    // KH_DLG_COMMAND is dispatched, so a module can set values from its own command callback
    // without calling itself again.
    g->value = value;
    g->value_set = true;
    g->tristate = tri != KH_FALSE;
    return KH_TRUE;
}

KhBool DialogService::Enable(const KhDialogTable* self, KhDialog* d, int32_t gadget, KhBool enabled) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.Checked(d, "gadget_enable");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (g == nullptr) return KH_FALSE;
    g->enabled = enabled != KH_FALSE;
    return KH_TRUE;
}

}  // namespace khost
