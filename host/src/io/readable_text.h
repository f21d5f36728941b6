// The pieces the readable transcript is written with: a tag and its line,
// quoted and indented text, values as the JSON form writes them, node and
// four-character names, and tables whose columns line up.
#pragma once

#include "model/values.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace khost::readable {

// The tag padded to its column, then the text.
std::string Tagged(const char* tag, const std::string& text);
std::string Quoted(const std::string& text);
// Each line of text on a line of its own, indented under its event.
std::string Indented(const std::string& text);
// true/false, the integer, the float with its fraction; "absent" for none.
std::string ValueText(const std::optional<Value>& value);
// Four-character ids as their characters ('bACT'), others as numbers.
std::string Code(int64_t id);
// "render settings", a post-effect's name and type, or the type alone.
std::string NodeName(int32_t type);

// Lines whose columns line up, indented under their event.
class Table {
public:
    explicit Table(std::string indent) : indent_(std::move(indent)) {}
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    bool Empty() const { return rows_.empty(); }
    std::string Text() const;

private:
    std::string indent_;
    std::vector<std::vector<std::string>> rows_;
};

// key, name, value rows of a container's entries, in key order.
Table Entries(const ContainerData& values, const char* (*name)(int32_t), const char* value_head);

}  // namespace khost::readable
