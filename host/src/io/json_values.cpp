#include "io/json_values.h"

#include <cstdint>

namespace khost {

using nlohmann::json;

json ToJson(const Value& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b;
    if (const int32_t* i = std::get_if<int32_t>(&v)) return *i;
    return std::get<double>(v);
}

std::optional<Value> FromJson(const json& j) {
    if (j.is_boolean()) return Value(j.get<bool>());
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    if (j.is_number_integer()) {
        const auto n = j.get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
        return Value(static_cast<int32_t>(n));
    }
    if (j.is_number_float()) return Value(j.get<double>());
    return std::nullopt;
}

json EntriesToJson(const ContainerData& data) {
    json j = json::object();
    for (const auto& [k, v] : data.Entries()) j[std::to_string(k)] = ToJson(v);
    return j;
}

bool EntriesFromJson(const json& object, ContainerData& data, std::string& error) {
    for (const auto& [key, value] : object.items()) {
        const auto k = ParseDecimal(key, INT32_MIN, INT32_MAX);
        if (!k) {
            error = "key '" + key + "' is not a 32-bit integer";
            return false;
        }
        const auto v = FromJson(value);
        if (!v) {
            error = "key " + key + ": a value is a boolean, a 32-bit integer or a float";
            return false;
        }
        data.Set(static_cast<int32_t>(*k), *v);
    }
    return true;
}

json JournalToJson(const ContainerData& data) {
    json j = json::array();
    for (const auto& w : data.Journal()) j.push_back({w.key, ToJson(w.value)});
    return j;
}

std::optional<int64_t> ParseDecimal(const std::string& text, int64_t min, int64_t max) {
    std::size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (i == text.size() || text.size() - i > 19) return std::nullopt;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    const int64_t v = text[0] == '-' ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (v < min || v > max) return std::nullopt;
    return v;
}

}  // namespace khost
