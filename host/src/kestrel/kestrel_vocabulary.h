// Kestrel's words for the generic host: its command, the names of the keys
// it writes and of its post-effect types, and its enabling rules. The
// program hands this down (model/vocabulary.h).
#pragma once

#include "model/vocabulary.h"

namespace khost::kestrel {

const Vocabulary& KestrelVocabulary();

// The built-in demo session.
const char* DemoScript();

}  // namespace khost::kestrel
