#include "tools/patchtool/commandline/Suggestion.h"

#include <algorithm>
#include <vector>

std::size_t EditDistance(std::string_view a, std::string_view b) {
    // Three rows of the table of distances between prefixes: the swap looks two rows back.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

namespace {

// ASCII letters in lower case: a word typed with Caps Lock on is no slip away from the one meant.
std::string Folded(std::string_view word) {
    std::string folded(word);
    for (char& c : folded) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folded;
}

} // namespace

std::string DidYouMean(std::string_view word, std::span<const std::string> candidates) {
    // Beyond this a suggestion is more often a different word than the one meant.
    const std::size_t reach = word.size() <= 4 ? 1 : 2;
    std::size_t best = reach + 1;
    std::vector<std::string_view> closest;
    const std::string folded = Folded(word);
    for (const std::string& candidate : candidates) {
        const std::size_t distance = EditDistance(folded, Folded(candidate));
        if (candidate == word || distance > reach || distance > best) {
            continue;
        }
        if (distance < best) {
            best = distance;
            closest.clear();
        }
        closest.emplace_back(candidate);
    }
    if (closest.empty()) {
        return "";
    }
    std::string text = "; did you mean ";
    for (std::size_t i = 0; i < closest.size(); ++i) {
        text += (i == 0                    ? ""
                 : i + 1 == closest.size() ? " or "
                                           : ", ") +
                ("'" + std::string(closest[i]) + "'");
    }
    return text + "?";
}
