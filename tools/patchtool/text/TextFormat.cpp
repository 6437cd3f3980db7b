/*
 * Turns values and words into laid-out text for tables and messages. The padding code has one
 * worker that appends to a line its caller keeps, and the version returning a string wraps it.
 * Numbers are written into a fixed buffer first and become strings only where a caller asks for
 * one; grouping runs over the plain digits. Splitting and filling are separate steps, so a text
 * can be split once and laid out at another width.
 */
#include "tools/patchtool/text/TextFormat.h"

#include <algorithm>
#include <charconv>

std::string Padded(const std::string& text, std::size_t width, Align align) {
    std::string padded;
    AppendPadded(padded, text, width, align);
    return padded;
}

void AppendPadded(std::string& line, std::string_view text, std::size_t width, Align align) {
    const std::size_t fill = text.size() < width ? width - text.size() : 0;
    if (align == Align::Right) {
        line.append(fill, ' ');
    }
    line += text;
    if (align == Align::Left) {
        line.append(fill, ' ');
    }
}

CNumberText CNumberText::Plain(std::uint64_t value) {
    CNumberText number;
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so to_chars cannot
    // run out of room.
    number.length =
        static_cast<std::size_t>(std::to_chars(number.text, number.text + 20, value).ptr - number.text);
    return number;
}

CNumberText CNumberText::Grouped(std::uint64_t value) {
    const CNumberText digits = Plain(value);
    CNumberText number;
    // The digits before the first comma, then a comma before each group of three.
    const std::size_t lead = digits.length % 3 == 0 ? 3 : digits.length % 3;
    for (std::size_t at = 0; at < digits.length; ++at) {
        // For 1234567 the length is 7 and `lead` is 1, so commas go in before digits 1 and 4:
        // "1,234,567".
        if (at >= lead && (at - lead) % 3 == 0) {
            number.text[number.length++] = ',';
        }
        number.text[number.length++] = digits.text[at];
    }
    return number;
}

std::string GroupedNumber(std::uint64_t value) {
    return std::string(CNumberText::Grouped(value).Text());
}

std::string Counted(std::size_t count, const char* one, const char* many) {
    return GroupedNumber(count) + " " + (count == 1 ? one : many);
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        // With no separator left, `end` becomes the text's size and the next start lies past it,
        // which ends the loop. Neighbouring separators give `end == start` and no empty word.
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
        // A line holding no more than its indent is not broken, or an overlong word would leave a
        // blank line before it.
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
