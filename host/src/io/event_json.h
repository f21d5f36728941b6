// The JSON form of transcript events: one object per event, "event" naming
// its kind, its fields by the names its record gives them. Values keep
// their type; a field left empty is left out. Read back, a line gives the
// same typed event, for readers of a host program's --json output.
#pragma once

#include "model/events.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace khost {

nlohmann::json EventToJson(const Event& event);
// The event a JSON object or line is; nullopt for anything else (an unknown
// kind, a field missing or of another type).
std::optional<Event> EventFromJson(const nlohmann::json& j);
std::optional<Event> EventFromJson(const std::string& line);

}  // namespace khost
