/*
 * Converts between UTF-8 and text in 16-bit or 32-bit units, and repairs or judges text that is
 * not whole. Two templates do the conversions, one for each direction, and choose surrogate
 * handling by the size of the unit, so the wide functions follow the platform's wchar_t while the
 * UTF-16 ones are the same everywhere. Encoding always yields a result, with a substitute where
 * needed; decoding gives up at the first invalid sequence.
 */
#include "tools/patchtool/text/Utf8.h"

#include "filesystem/Utf8Sequence.h"

#include <cstdint>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// UTF-8 of text in units of 16 bits (UTF-16, pairs of surrogates joined) or 32 bits (code points).
template <typename Unit> std::string Encoded(std::basic_string_view<Unit> text, Utf8Mode mode) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(Unit) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const auto low = static_cast<char32_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Each surrogate carries ten bits of the code point less 0x10000: D83D DE00
                    // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                    AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
        }
        if (IsSurrogate(c) || c > 0x10FFFF) {
            // Only 32-bit units carry raw bytes this way: U+DCE9 goes out as the single byte E9.
            // The result may then not be valid UTF-8, which is why Strict skips this branch.
            if (sizeof(Unit) == 4 && mode == Utf8Mode::Console && c >= 0xDC80 && c <= 0xDCFF) {
                out += static_cast<char>(c - 0xDC00);
                continue;
            }
            c = REPLACEMENT;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// `text` in units of 16 bits (UTF-16) or 32 bits (code points); none when it is not UTF-8.
template <typename Unit> std::optional<std::basic_string<Unit>> Decoded(std::string_view text) {
    std::basic_string<Unit> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(text, i, code);
        if (length == 0) {
            return std::nullopt;
        }
        // The reverse of the joining in Encoded: U+1F600 less 0x10000 is 0xF600, whose upper bits
        // 0x3D and lower ten bits 0x200 give D83D DE00.
        if (sizeof(Unit) == 2 && code >= 0x10000) {
            out += static_cast<Unit>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<Unit>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<Unit>(code);
        }
        i += length;
    }
    return out;
}

} // namespace

bool IsWholeUnicode(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // This must accept the same pairs as Encoded does, or NameField would call a name
            // whole that Strict had altered, or the reverse.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
        }
        if (IsSurrogate(c) || c > 0x10FFFF) {
            return false;
        }
    }
    return true;
}

std::string ToUtf8(std::wstring_view text, Utf8Mode mode) {
    return Encoded(text, mode);
}

std::optional<std::wstring> FromUtf8(std::string_view text) {
    return Decoded<wchar_t>(text);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    return Encoded(text, Utf8Mode::Strict);
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    return Decoded<char16_t>(text);
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(text, i, code);
        // Only one byte is skipped, so a valid character right after a bad byte is still found.
        // The bytes FF FE become two replacements.
        if (length == 0) {
            AppendUtf8(out, REPLACEMENT);
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}
