// "Did you mean": the known word nearest to one that is not known.
#pragma once

#include <string>
#include <vector>

namespace khost {

// The word of choices nearest to word (a typo, a letter missing or doubled,
// or a prefix), or empty when none is near enough to suggest.
std::string Nearest(const std::string& word, const std::vector<std::string>& choices);

}  // namespace khost
