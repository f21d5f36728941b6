// The readable form of transcript events, for people: one short line per
// event (a tag, then what happened), details indented below it.
#pragma once

#include "model/events.h"

#include <string>

namespace khost {

std::string ReadableText(const Event& event);
// What the user did, in words.
std::string ReadableText(const event::User& action);

}  // namespace khost
