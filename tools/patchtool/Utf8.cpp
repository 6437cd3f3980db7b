/*
 * Converts between wide strings and UTF-8 in both directions and repairs byte strings that are not
 * well formed. Encoding goes through Append, one code point at a time. Both readers go through
 * Decode, so they agree on what is well formed and differ only in their answer to a bad byte:
 * FromUtf8 gives up, ValidUtf8 puts in a replacement and goes on. The code serves a 16-bit
 * wchar_t, where a code point above 0xFFFF takes two units, as well as a 32-bit one.
 */
#include "Utf8.h"

#include <cstdint>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

void Append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point of the well-formed sequence at text[i] and its length; 0 when there is none.
std::size_t Decode(std::string_view text, std::size_t i, char32_t& code) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = at(i);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (at(i + k) & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 80 decodes to 0, below the minimum 0x800, and
    // ED A0 80 to the surrogate 0xD800.
    return code < minimum || code > 0x10FFFF || IsSurrogate(code) ? 0 : length;
}

} // namespace

std::string ToUtf8(std::wstring_view text, Utf8Mode mode) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const auto low = static_cast<char32_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    Append(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
        }
        if (IsSurrogate(c) || c > 0x10FFFF) {
            if (sizeof(wchar_t) == 4 && mode == Utf8Mode::Console && c >= 0xDC80 && c <= 0xDCFF) {
                // A lone 0xDCE9 goes out as the single raw byte 0xE9, so in this mode the result
                // need not be valid UTF-8.
                out += static_cast<char>(c - 0xDC00);
                continue;
            }
            c = REPLACEMENT;
        }
        Append(out, c);
    }
    return out;
}

std::optional<std::wstring> FromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = Decode(text, i, code);
        if (length == 0) {
            return std::nullopt;
        }
        if (sizeof(wchar_t) == 2 && code >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
        i += length;
    }
    return out;
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = Decode(text, i, code);
        if (length == 0) {
            Append(out, REPLACEMENT);
            // Only one byte is skipped, so E2 82 followed by 'A' gives two replacements and still
            // keeps the 'A'.
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}
