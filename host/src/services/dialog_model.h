// The host side of a plug-in dialog: its window state, gadgets and menus.
#pragma once

#include "io/dialog_resource.h"
#include "kestrel_host_abi.h"

#include <optional>

#include <cstdint>
#include <string>
#include <vector>

namespace khost {

// What a gadget is: a choice (drop-down) or switch (check box) holds a
// value, a button has only its command.
enum class GadgetKind { kChoice, kSwitch, kButton, kText, kGroup };

inline const char* GadgetKindName(GadgetKind kind) {
    switch (kind) {
        case GadgetKind::kChoice: return "choice";
        case GadgetKind::kSwitch: return "switch";
        case GadgetKind::kButton: return "button";
        case GadgetKind::kText: return "text";
        case GadgetKind::kGroup: return "group";
    }
    return "?";
}

struct Gadget {
    int32_t id = 0;
    GadgetKind kind = GadgetKind::kText;
    std::string label;
    int32_t value = 0;
    bool value_set = false;  // given a value by the module or the user (pictures show the first entry until then)
    bool tristate = false;
    bool enabled = true;
    std::vector<std::pair<int32_t, std::string>> entries;  // choices

    bool HoldsValue() const { return kind == GadgetKind::kChoice || kind == GadgetKind::kSwitch; }
};

struct MenuItem {
    enum Kind { kItem, kSeparator, kCommand } kind = kItem;
    int32_t id = 0;
    std::string label;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

struct DialogObj {
    const KhDialogCallbacks* callbacks = nullptr;
    void* user = nullptr;
    bool bound = false;
    int32_t plugin_id = 0;
    int32_t sub_id = 0;
    bool open = false;        // the window is shown
    bool in_layout = false;   // inside the layout callback
    std::string title;
    std::vector<Gadget> gadgets;
    std::optional<ResItem> layout;  // the dialog resource the window was built from
    std::vector<Menu> menus;
    bool menu_open = false;
    bool menu_finished = false;
    int layouts = 0;

    Gadget* FindGadget(int32_t id) {
        for (auto& g : gadgets)
            if (g.id == id) return &g;
        return nullptr;
    }
    const Gadget* FindGadget(int32_t id) const { return const_cast<DialogObj*>(this)->FindGadget(id); }
};

}  // namespace khost
