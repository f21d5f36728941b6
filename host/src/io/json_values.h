// JSON forms of typed values and containers, shared by every file and event
// that holds them. Values keep their type: booleans as booleans, 32-bit
// integers as integers, floats always with a fraction or exponent.
#pragma once

#include "core/values.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace khost {

nlohmann::json ToJson(const Value& v);
// The reverse; nullopt for anything that is not one of the three.
std::optional<Value> FromJson(const nlohmann::json& j);

// {"key": value, ...}: the entries of a container (not its own id).
nlohmann::json EntriesToJson(const ContainerData& data);
// The reverse, into data; false with a message naming the key. Keys are
// decimal 32-bit integers ("-12", "5002"); nothing else is a key.
bool EntriesFromJson(const nlohmann::json& object, ContainerData& data, std::string& error);
// [[key, value], ...]: the writes a container's journal holds, in order.
nlohmann::json JournalToJson(const ContainerData& data);

// A decimal integer within [min, max], and nothing else: no sign but '-', no
// spaces, no other base.
std::optional<int64_t> ParseDecimal(const std::string& text, int64_t min, int64_t max);

}  // namespace khost
