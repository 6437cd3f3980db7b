#include "tools/patchtool/text/TextFormat.h"

#include <algorithm>

std::string Padded(const std::string& text, std::size_t width, Align align) {
    const std::size_t fill = text.size() < width ? width - text.size() : 0;
    return align == Align::Right ? std::string(fill, ' ') + text : text + std::string(fill, ' ');
}

std::string GroupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

std::string Counted(std::size_t count, const char* one, const char* many) {
    return GroupedNumber(count) + " " + (count == 1 ? one : many);
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        if (end > start) {
            words.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

std::string Filled(const std::string& lead, const std::vector<std::string>& words, std::size_t width,
                   std::size_t indent) {
    std::string text = lead;
    std::size_t lineStart = 0;
    for (const std::string& word : words) {
        const bool fresh = text.size() == lineStart || text.back() == ' ';
        const std::size_t length = text.size() - lineStart + (fresh ? 0 : 1) + word.size();
        if (length > width && text.size() - lineStart > indent) {
            while (!text.empty() && text.back() == ' ') {
                text.pop_back();
            }
            text += "\n";
            lineStart = text.size();
            text += std::string(indent, ' ') + word;
        } else {
            text += (fresh ? "" : " ") + word;
        }
    }
    return text;
}
