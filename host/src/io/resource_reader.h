// Reader for the plug-in's resource files: the symbols header, string tables
// and dialog resources, in exactly the syntax those files use. Anything else
// is an error naming the file and line.
#pragma once

#include "io/files.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace khost {

struct ResourceError {
    std::string file;
    int line = 0;
    std::string text;
    std::string Describe() const;
};

// One lexical token of a resource file.
struct Token {
    enum Kind { kIdent, kNumber, kString, kPunct, kEnd } kind = kEnd;
    std::string text;   // identifier, string contents or punctuation
    int64_t number = 0;
    int line = 0;
};

// Splits text into tokens; // and /* */ comments are skipped. Strings take
// \" \\ \n and \t escapes.
std::optional<std::vector<Token>> Tokenize(const std::string& text, const std::string& file, ResourceError& error);

// The symbols header: "enum { NAME = NUMBER, ... };" (a trailing entry
// without a number is allowed, as the customary _DUMMY_ELEMENT_).
struct Symbols {
    std::map<std::string, int32_t> by_name;
    std::map<int32_t, std::string> by_id;
};
std::optional<Symbols> ParseSymbols(const std::string& text, const std::string& file, ResourceError& error);

// A string table: "STRINGTABLE { NAME "text"; ... }" or, for a dialog,
// "DIALOGSTRINGS NAME { NAME "text"; ... }". Names resolve through symbols.
std::optional<std::map<int32_t, std::string>> ParseStringTable(const std::string& text, const std::string& file,
                                                               const Symbols& symbols, ResourceError& error);

}  // namespace khost
