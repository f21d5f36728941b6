#include "core/nearest.h"

#include <algorithm>

namespace khost {

namespace {

// Edits (insert, delete, replace, swap of neighbours) from a to b.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string Nearest(const std::string& word, const std::vector<std::string>& choices) {
    if (word.empty()) return {};
    std::string best;
    std::size_t best_distance = 0;
    for (const std::string& c : choices) {
        // A prefix of a single choice is as good as a typo.
        const std::size_t d = c.size() > word.size() && c.compare(0, word.size(), word) == 0 ? 1 : Distance(word, c);
        if (best.empty() || d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    // One edit in a short word, two in a longer one; more is a guess.
    const std::size_t allowed = word.size() <= 4 ? 1 : 2;
    return best_distance <= allowed ? best : std::string();
}

}  // namespace khost
