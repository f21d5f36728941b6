/*
 * Builds the pieces of the host's readable output: tagged lines, quoted and indented text, names
 * for ids, and aligned tables. Entries fills a Table from a container, with values worded by
 * ValueText, and Table::Text lays it out once the rows are known.
 */
#include "io/readable_text.h"

#include "io/json_values.h"
#include "io/readable_names.h"
#include "kh_scene.h"

#include <algorithm>
#include <sstream>

namespace khost::readable {

std::string Tagged(const char* tag, const std::string& text) {
    std::string t = tag;
    // Pads the tag to nine columns; a tag of nine or more characters still gets one space.
    t.resize(std::max<std::size_t>(t.size() + 1, 9), ' ');
    return t + text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Indented(const std::string& text) {
    std::string out;
    // Each line gets its own leading newline, so the result can follow a heading directly, and
    // empty text adds nothing.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out += "\n    | " + line;
    return out;
}

std::string ValueText(const std::optional<Value>& value) { return value ? ToJson(*value).dump() : "absent"; }

std::string Code(int64_t id) {
    // Reads the low 32 bits as four characters, highest byte first: 1094861636 is 0x41424344 and
    // gives 'ABCD'. One unprintable byte makes the whole id decimal, as with 5030, whose top byte
    // is 0.
    const auto u = static_cast<uint32_t>(id);
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((u >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e) return std::to_string(id);
        s += c;
    }
    return "'" + s + "'";
}

std::string NodeName(int32_t type) {
    if (type == KH_RENDER_SETTINGS_TYPE) return "render settings";
    const char* name = PostEffectName(type);
    return name ? std::string(name) + " (" + std::to_string(type) + ")" : "node of type " + std::to_string(type);
}

std::string Table::Text() const {
    // Widths need a full pass before any row is written; rows may differ in length, and sizes
    // count bytes.
    std::vector<std::size_t> widths;
    for (const auto& r : rows_)
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], r[i].size());
        }
    std::string out;
    for (const auto& r : rows_) {
        std::string line = indent_;
        for (std::size_t i = 0; i < r.size(); ++i) {
            line += r[i];
            // Pads to the widest cell plus a gap of two; a row's last cell needs none.
            if (i + 1 < r.size()) line += std::string(widths[i] - r[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += "\n" + line;
    }
    return out;
}

Table Entries(const ContainerData& values, const char* (*name)(int32_t), const char* value_head) {
    Table t("    ");
    t.Row({"key", "name", value_head});
    for (const auto& [key, value] : values.Entries()) {
        const char* n = name(key);
        t.Row({std::to_string(key), n ? n : "", ValueText(value)});
    }
    return t;
}

}  // namespace khost::readable
