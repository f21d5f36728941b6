// The readable form of transcript events, for people: one short line per
// event (a tag, then what happened), details indented below it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace khost {

// The readable text of one event; throws on an event whose fields are not
// of the types its kind has (the transcript then shows it as JSON).
std::string ReadableText(const nlohmann::json& event);

}  // namespace khost
