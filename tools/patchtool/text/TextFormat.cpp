#include "tools/patchtool/text/TextFormat.h"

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
    return std::to_string(count) + " " + (count == 1 ? one : many);
}
