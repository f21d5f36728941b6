// Dialog resources: the tree a dialog resource file describes, and its
// reader.
#pragma once

#include "io/resource_reader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// Parses a dialog resource file. Names resolve through symbols; labels
// through strings (the dialog's own table, then the global one).
std::optional<ResItem> ParseDialogResource(const std::string& text, const std::string& file, const Symbols& symbols,
                                           ResourceError& error);
// Resolves every NAME to its text; an unknown string is an error.
bool ResolveLabels(ResItem& item, const std::map<int32_t, std::string>& dialog_strings,
                   const std::map<int32_t, std::string>& strings, const Symbols& symbols, const std::string& file,
                   ResourceError& error);

}  // namespace khost
