// What show dialog records of a dialog.
#include "model/events_dialog.h"

namespace khost::event {

// Null gives a record with open false and the other fields empty; a dialog that exists but is
// closed still lists its gadgets and menus.
DialogShown DialogShown::Of(const DialogObj* d) {
    DialogShown shown;
    if (d == nullptr) return shown;
    shown.open = d->open;
    shown.id = d->plugin_id;
    shown.title = d->title;
    // Set before the loop, so a dialog with no matching gadget records an empty list instead of
    // leaving the field out.
    shown.gadgets.emplace();
    for (const Gadget& g : d->gadgets) {
        if (g.kind != GadgetKind::kChoice && g.kind != GadgetKind::kSwitch && g.kind != GadgetKind::kButton) continue;
        ShownGadget o{g.id, g.kind, g.label, g.enabled, std::nullopt, std::nullopt, std::nullopt};
        if (g.kind == GadgetKind::kSwitch) o.value = Value(g.value != 0);
        if (g.kind == GadgetKind::kChoice) {
            o.value = Value(g.value);
            o.entries = g.entries;
        }
        // Set only when true, so a decided gadget omits the field.
        if (g.kind != GadgetKind::kButton && g.tristate) o.tristate = true;
        shown.gadgets->push_back(std::move(o));
    }
    shown.menus = d->menus;
    return shown;
}

}  // namespace khost::event
