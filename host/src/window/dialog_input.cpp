/*
 * Turns pointer positions and keys into gadget ids and actions, reading a DialogView and changing
 * nothing in it. Workable is the shared gate: hit-testing, the Tab order and activation pass over
 * the gadgets it rejects. The first two also need the gadget's box in the layout, so a dialog
 * whose layout failed yields no gadget hits and no Tab stops.
 */
#include "dialog_input.h"

namespace khost::window {

namespace {

bool Workable(const GadgetView& g) {
    return g.enabled && (g.kind == GadgetView::Kind::kSwitch || g.kind == GadgetView::Kind::kChoice ||
                         g.kind == GadgetView::Kind::kButton);
}

}  // namespace

// Half-open, so two touching boxes don't both claim the shared edge: x 10 with w 20 takes 10 up
// to, but not including, 30.
bool Inside(const picture::Box& b, double x, double y) { return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h; }

Hit HitTest(const DialogView& dialog, double x, double y) {
    Hit hit;
    if (!dialog.open) return hit;
    // Menu titles are tried first, so they win over a gadget whose box overlaps one.
    for (std::size_t i = 0; i < dialog.layout.menus.size(); ++i) {
        if (Inside(dialog.layout.menus[i], x, y)) {
            hit.kind = Hit::Kind::kMenu;
            hit.menu = i;
            hit.box = dialog.layout.menus[i];
            return hit;
        }
    }
    for (const GadgetView& g : dialog.gadgets) {
        if (!Workable(g)) continue;
        auto box = dialog.layout.gadgets.find(g.id);
        if (box == dialog.layout.gadgets.end() || !Inside(box->second, x, y)) continue;
        hit.kind = Hit::Kind::kGadget;
        hit.gadget = g.id;
        hit.box = box->second;
        return hit;
    }
    return hit;
}

std::vector<int32_t> TabOrder(const DialogView& dialog) {
    std::vector<int32_t> order;
    for (const GadgetView& g : dialog.gadgets)
        if (Workable(g) && dialog.layout.gadgets.count(g.id)) order.push_back(g.id);
    return order;
}

int32_t NextInTabOrder(const DialogView& dialog, int32_t current, bool backwards) {
    const std::size_t n = dialog.gadgets.size();
    std::size_t from = n;  // the current gadget's place in the resource; n: none
    for (std::size_t i = 0; i < n; ++i)
        if (dialog.gadgets[i].id == current) from = i;
    // Steps run up to n, so from a known place the last try is the current gadget itself, and a
    // lone gadget keeps the focus. With n 5 and from 1, backwards tries 0, 4, 3, 2, 1; adding n
    // before subtracting keeps the unsigned sum from wrapping.
    for (std::size_t step = 1; step <= n; ++step) {
        std::size_t i = 0;
        if (from == n) {
            i = backwards ? n - step : step - 1;
        } else {
            i = backwards ? (from + n - step) % n : (from + step) % n;
        }
        const GadgetView& g = dialog.gadgets[i];
        if (Workable(g) && dialog.layout.gadgets.count(g.id)) return g.id;
    }
    return 0;
}

Action Activate(const DialogView& dialog, int32_t gadget) {
    Action action;
    const GadgetView* g = dialog.Find(gadget);
    if (g == nullptr || !Workable(*g)) return action;
    action.gadget = gadget;
    switch (g->kind) {
        case GadgetView::Kind::kSwitch:
            action.kind = Action::Kind::kSet;
            // Any non-zero value counts as on, so a switch holding 3 goes to 0, not to 2.
            action.value = g->value != 0 ? 0 : 1;
            break;
        case GadgetView::Kind::kButton: action.kind = Action::Kind::kPress; break;
        case GadgetView::Kind::kChoice: action.kind = Action::Kind::kOpenEntries; break;
        case GadgetView::Kind::kOther: break;
    }
    return action;
}

}  // namespace khost::window
