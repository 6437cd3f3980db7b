/*
 * Converts wide paths to the kernel's bytes and back. DecodePath carries bytes that form no UTF-8
 * as lone surrogates, and EncodePath turns those back into bytes but refuses other surrogates.
 */
#include "PathEncoding.h"

#include "filesystem/Utf8Sequence.h"

#include <cstdint>

static_assert(sizeof(wchar_t) == 4, "wide strings on this platform hold code points");

namespace {

constexpr char32_t kEscapeFirst = 0xDC80; // a raw byte 0x80..0xFF, carried as a lone surrogate
constexpr char32_t kEscapeLast = 0xDCFF;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

} // namespace

std::optional<std::string> EncodePath(const wchar_t* path) {
    std::string out;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        const auto c = static_cast<char32_t>(*p);
        if (c >= kEscapeFirst && c <= kEscapeLast) {
            out += static_cast<char>(c - 0xDC00);
        } else if (IsSurrogate(c) || c > 0x10FFFF) {
            return std::nullopt;
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::wstring DecodePath(const std::string& bytes) {
    std::wstring out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(bytes, i, code);
        if (length == 0) {
            // Byte 0xFF becomes 0xDCFF. Without the cast to uint8_t, a signed char would hold -1
            // and give 0xDBFF, which EncodePath refuses. One byte is consumed, so decoding resumes
            // at the very next one.
            out += static_cast<wchar_t>(0xDC00 + static_cast<std::uint8_t>(bytes[i]));
            ++i;
        } else {
            out += static_cast<wchar_t>(code);
            i += length;
        }
    }
    return out;
}
