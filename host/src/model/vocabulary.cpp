/*
 * Holds the process-wide vocabulary pointer, which is never null.
 */
#include "model/vocabulary.h"

namespace khost {

namespace {

const Vocabulary kNoPlugin;
const Vocabulary* in_force = &kNoPlugin;

}  // namespace

const Vocabulary& PluginWords() { return *in_force; }

// Keeps the address, not a copy.
void UsePluginWords(const Vocabulary& words) { in_force = &words; }

}  // namespace khost
