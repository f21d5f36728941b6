// What a person's pointer and keys do to the dialog, apart from any toolkit:
// hit-testing on the layout engine's boxes, the Tab order, and what working
// a gadget amounts to. Disabled gadgets take no part in any of it.
#pragma once

#include "host_link.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace khost::window {

struct Hit {
    enum class Kind { kNone, kGadget, kMenu };
    Kind kind = Kind::kNone;
    int32_t gadget = 0;     // kGadget
    std::size_t menu = 0;   // kMenu: the menu's index
    picture::Box box;
};

// Whether a point lies in a box (its right and bottom edges outside).
bool Inside(const picture::Box& box, double x, double y);

// What lies under a point of the dialog picture: a gadget a person can work
// (an enabled switch, choice or button), a menu's title, or nothing.
Hit HitTest(const DialogView& dialog, double x, double y);

// The gadgets a person can work, in the order Tab visits them: the
// resource's order.
std::vector<int32_t> TabOrder(const DialogView& dialog);
// Where Tab (or Shift+Tab, backwards) moves from current; current 0 or a
// gadget no longer in the order starts from its place in the resource.
// 0 when there is nothing to move to.
int32_t NextInTabOrder(const DialogView& dialog, int32_t current, bool backwards);

struct Action {
    enum class Kind { kNone, kSet, kPress, kOpenEntries };
    Kind kind = Kind::kNone;
    int32_t gadget = 0;
    int32_t value = 0;  // kSet
};

// What a click or Space on a gadget does: a switch flips, a button is
// pressed, a choice opens its entry list. Nothing for a disabled gadget.
Action Activate(const DialogView& dialog, int32_t gadget);

}  // namespace khost::window
