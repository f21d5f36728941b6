// The reader of dialog resource files: from their text to the tree of
// elements (ResItem, in the dialog model).
#pragma once

#include "io/resource_reader.h"
#include "model/dialog.h"

#include <cstdint>
#include <optional>
#include <string>

namespace khost {

// The deepest a dialog resource may nest its elements: far beyond any real
// dialog (Kestrel's nests four deep), and far within the stack.
constexpr int kMaxDialogNesting = 64;

// Parses a dialog resource file. Names resolve through symbols; labels
// through strings (the dialog's own table, then the global one).
std::optional<ResItem> ParseDialogResource(const std::string& text, const std::string& file, const Symbols& symbols,
                                           ResourceError& error);
// Resolves every NAME to its text; an unknown string is an error.
bool ResolveLabels(ResItem& item, const std::map<int32_t, std::string>& dialog_strings,
                   const std::map<int32_t, std::string>& strings, const Symbols& symbols, const std::string& file,
                   ResourceError& error);

}  // namespace khost
