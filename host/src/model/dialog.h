// The host side of a plug-in dialog: the tree its dialog resource describes,
// its window state, gadgets and menus.
#pragma once

#include "kh_base.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Contract types named here only by pointer; the unit that uses one
// includes its header.
struct KhDialogCallbacks;

namespace khost {

// One element of a dialog resource: the dialog itself, a group, or a gadget.
struct ResItem {
    std::string type;          // DIALOG, GROUP, STATICTEXT, CHECKBOX, COMBOBOX, BUTTON, SEPARATOR
    int32_t id = 0;            // 0: no id
    std::string name_symbol;   // NAME ...; the label's string symbol
    std::string label;         // resolved from the string tables
    int columns = 1;
    int rows = 0;
    std::array<int, 2> space{4, 4};          // horizontal, vertical
    std::array<int, 4> border{0, 0, 0, 0};   // left, top, right, bottom
    std::string border_style;                // BORDER_GROUP_IN, ...
    std::set<std::string> flags;             // ALIGN_LEFT, SCALE_H, ...
    std::array<int, 2> size{0, 0};           // minimum size, 0: from the content
    std::vector<ResItem> children;
    int line = 0;
};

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

// A drop-down's entries as a user gives them: 6030 "Editor", 6031 "Picture Viewer".
inline std::string EntryList(const Gadget& g) {
    std::string list;
    for (const auto& [id, label] : g.entries) list += (list.empty() ? "" : ", ") + std::to_string(id) + " \"" + label + "\"";
    return list.empty() ? "none" : list;
}

struct MenuItem {
    enum Kind { kItem, kSeparator, kCommand } kind = kItem;
    int32_t id = 0;
    std::string label;
    bool operator==(const MenuItem&) const = default;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
    bool operator==(const Menu&) const = default;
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
    std::shared_ptr<const ResItem> layout;  // the dialog resource the window was built from
    std::vector<Menu> menus;
    bool menu_open = false;
    bool menu_finished = false;
    int layouts = 0;

    // The gadget of an id, by a binary search of an index by id that is
    // made again whenever the gadgets are not what it was made for.
    Gadget* FindGadget(int32_t id) {
        if (index_.size() != gadgets.size() || (!gadgets.empty() && index_base_ != gadgets.data())) Reindex();
        const auto it = std::lower_bound(index_.begin(), index_.end(), id,
                                         [](const auto& entry, int32_t key) { return entry.first < key; });
        return it != index_.end() && it->first == id ? &gadgets[it->second] : nullptr;
    }
    const Gadget* FindGadget(int32_t id) const { return const_cast<DialogObj*>(this)->FindGadget(id); }
    // After the gadgets were replaced in place.
    void Reindex() {
        index_.clear();
        for (std::size_t i = 0; i < gadgets.size(); ++i) index_.emplace_back(gadgets[i].id, i);
        std::stable_sort(index_.begin(), index_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        index_base_ = gadgets.data();
    }

private:
    std::vector<std::pair<int32_t, std::size_t>> index_;
    const Gadget* index_base_ = nullptr;
};

// A gadget as a message names it: its label in the dialog and its id,
// "Shadows" (10015); its id alone when it has no label.
inline std::string GadgetName(const DialogObj& d, int32_t id) {
    const Gadget* g = d.FindGadget(id);
    if (g == nullptr || g->label.empty()) return "gadget " + std::to_string(id);
    return "\"" + g->label + "\" (" + std::to_string(id) + ")";
}

// A value of a gadget in the dialog's words: a drop-down's entry, "Editor"
// (6030); a switch's on or off.
inline std::string GadgetValueText(const DialogObj& d, int32_t id, int value) {
    const Gadget* g = d.FindGadget(id);
    if (g != nullptr && g->kind == GadgetKind::kChoice) {
        for (const auto& [entry, label] : g->entries)
            if (entry == value) return "\"" + label + "\" (" + std::to_string(entry) + ")";
        return "entry " + std::to_string(value);
    }
    return value != 0 ? "on" : "off";
}

}  // namespace khost
