// Draws a host-side dialog window as a picture: the layout the host makes
// from the dialog resource (groups with their columns, spacing, borders and
// alignment), with the gadgets' current values and enabled states.
#pragma once

#include "model/dialog.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace khost::picture {

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    bool Contains(const Box& o) const {
        return o.x >= x - 0.01 && o.y >= y - 0.01 && o.x + o.w <= x + w + 0.01 && o.y + o.h <= y + h + 0.01;
    }
    bool Overlaps(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// Where everything lies in the picture.
struct Layout {
    int width = 0;
    int height = 0;
    std::map<int32_t, Box> gadgets;  // by gadget id
    struct Group {
        Box frame;                     // the drawn border, or the group's area when it has none
        bool bordered = false;
        std::string title;
        std::vector<int32_t> members;  // gadget ids anywhere inside it
    };
    std::vector<Group> groups;
    std::vector<Box> menus;  // each menu's title in the menu bar, in menu order
};

// The text a drop-down shows: its chosen entry. One that was never given a
// value shows its first entry, as a fresh drop-down does; a value that is
// none of its entries shows blank.
inline std::string ShownEntry(const Gadget& g) {
    if (!g.value_set) return g.entries.empty() ? std::string() : g.entries.front().second;
    for (const auto& [id, label] : g.entries)
        if (id == g.value) return label;
    return {};
}

// False with a message when this build cannot draw (no cairo).
bool Available(std::string& why);
// Lays the window out; needs a dialog built from a resource.
bool LayOut(const DialogObj& dialog, Layout& layout, std::string& error);
// Draws the window into a PNG file, or into a one-page PDF file (the text
// stays text, for documents that embed the picture).
bool DrawPng(const DialogObj& dialog, const std::filesystem::path& file, Layout& layout, std::string& error);
bool DrawPdf(const DialogObj& dialog, const std::filesystem::path& file, Layout& layout, std::string& error);

}  // namespace khost::picture
