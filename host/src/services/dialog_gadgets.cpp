// Gadget values and enabling. A gadget the window lacks answers false and
// changes nothing.
#include "services/dialogs.h"

namespace khost {

namespace {
bool HoldsValue(const Gadget* g) { return g != nullptr && g->HoldsValue(); }
}  // namespace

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
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.Checked(d, "gadget_set_int32");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (!HoldsValue(g)) return KH_FALSE;
    g->value = value;
    g->value_set = true;
    g->tristate = tri != KH_FALSE;
    return KH_TRUE;
}

KhBool DialogService::SetBool(const KhDialogTable* self, KhDialog* d, int32_t gadget, KhBool value, KhBool tri) {
    DialogService& s = Enter<DialogService>(self);
    DialogObj* dlg = s.Checked(d, "gadget_set_bool");
    if (dlg == nullptr) return KH_FALSE;
    Gadget* g = dlg->FindGadget(gadget);
    if (!HoldsValue(g)) return KH_FALSE;
    g->value = value != KH_FALSE ? 1 : 0;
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
