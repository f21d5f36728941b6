// JSON forms of typed values and containers, shared by every file and event
// that holds them. Values keep their type: booleans as booleans, 32-bit
// integers as integers, floats always with a fraction or exponent.
//
// Numbers read the same way everywhere (session lines, scene files,
// preference files): decimal only, in the form JSON writes them, so "010",
// "+5", " 5" and "0x20" are errors rather than 10, 5, 5 and 32.
#pragma once

#include "model/values.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace khost {

nlohmann::json ToJson(const Value& v);
// The reverse; nullopt for anything that is not one of the three.
std::optional<Value> FromJson(const nlohmann::json& j);

// Parses a JSON text; nullopt with a message when it is not valid JSON or
// an object names a key twice (the message names the key).
std::optional<nlohmann::json> ParseJson(const std::string& text, std::string& error);

// {"key": value, ...}: the entries of a container (not its own id).
nlohmann::json EntriesToJson(const ContainerData& data);
// The reverse: the object's entries become data's. False with a message
// naming the key. Keys are decimal 32-bit integers ("-12", "5002"); nothing
// else is a key. O(n log n) in the number of keys.
bool EntriesFromJson(const nlohmann::json& object, ContainerData& data, std::string& error);
// [[key, value], ...]: the writes a container's journal holds, in order.
nlohmann::json JournalToJson(const ContainerData& data);

// A decimal integer within [min, max] as JSON writes one, and nothing else:
// an optional '-', then 0 or digits without a leading zero.
std::optional<int64_t> ParseDecimal(const std::string& text, int64_t min, int64_t max);
// A finite float as JSON writes one, with a fraction or an exponent
// ("1.5", "-2e3", "0.25E-1"); nothing else.
std::optional<double> ParseDecimalFloat(const std::string& text);

}  // namespace khost
