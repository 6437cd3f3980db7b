#pragma once

// A case of a table named for the test runner: the words of its description run together, each
// begun with a capital, so "grown and shrunk entries" becomes GrownAndShrunkEntries.

#include <cctype>
#include <string>

namespace testsupport {

inline std::string CaseName(const std::string& description) {
    std::string name;
    bool wordStarts = true;
    for (const char c : description) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) == 0) {
            wordStarts = true;
            continue;
        }
        name += wordStarts ? static_cast<char>(std::toupper(byte)) : c;
        wordStarts = false;
    }
    return name;
}

} // namespace testsupport
