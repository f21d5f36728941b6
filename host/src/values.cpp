/*
 * Converts a value that holds a bool, a 32-bit integer or a double to and from JSON and text, and
 * keeps values under integer keys in a vector sorted by key. Lookup, write and removal find their
 * place by the same binary search, so the entries must stay in key order with no key twice.
 */
#include "values.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace khost {

const char* TypeName(const Value& v) {
    switch (v.index()) {
        case 0: return "bool";
        case 1: return "int32";
        default: return "float";
    }
}

nlohmann::json ToJson(const Value& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b;
    if (const int32_t* i = std::get_if<int32_t>(&v)) return *i;
    return std::get<double>(v);
}

std::optional<Value> FromJson(const nlohmann::json& j) {
    if (j.is_boolean()) return Value(j.get<bool>());
    // Tested before the signed read: 18446744073709551615 would wrap to -1 there and pass the
    // range check below.
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    if (j.is_number_integer()) {
        const auto n = j.get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
        return Value(static_cast<int32_t>(n));
    }
    if (j.is_number_float()) return Value(j.get<double>());
    return std::nullopt;
}

std::string ToText(const Value& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const int32_t* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    // The JSON form keeps a whole double apart from an integer: 1.0 gives "1.0", not "1".
    return nlohmann::json(std::get<double>(v)).dump();
}

namespace {
auto LowerBound(const std::vector<std::pair<int32_t, Value>>& e, int32_t key) {
    return std::lower_bound(e.begin(), e.end(), key, [](const auto& p, int32_t k) { return p.first < k; });
}
}  // namespace

// The pointer leads into the vector, so a later insertion or Erase can leave it dangling.
const Value* ContainerData::Find(int32_t key) const {
    auto it = LowerBound(entries_, key);
    return (it != entries_.end() && it->first == key) ? &it->second : nullptr;
}

void ContainerData::Set(int32_t key, const Value& value) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const auto& p, int32_t k) { return p.first < k; });
    if (it != entries_.end() && it->first == key) {
        it->second = value;
    } else {
        entries_.insert(it, {key, value});
    }
    // Reached after an overwrite too, even with an equal value; Erase notes nothing.
    Note(key, value);
}

bool ContainerData::Erase(int32_t key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const auto& p, int32_t k) { return p.first < k; });
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
}

nlohmann::json ContainerData::JournalJson() const {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& w : journal_) j.push_back({w.key, khost::ToJson(w.value)});
    return j;
}

nlohmann::json ContainerData::ToJson() const {
    nlohmann::json j = nlohmann::json::object();
    // Keys become strings, so the object orders them as text: "10" before "2".
    for (const auto& [k, v] : entries_) j[std::to_string(k)] = khost::ToJson(v);
    return j;
}

}  // namespace khost
