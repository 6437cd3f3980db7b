#include "PathEncoding.h"

#include <cstdint>

static_assert(sizeof(wchar_t) == 4, "wide strings on this platform hold code points");

namespace {

constexpr char32_t kEscapeFirst = 0xDC80; // a raw byte 0x80..0xFF, carried as a lone surrogate
constexpr char32_t kEscapeLast = 0xDCFF;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t c) {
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

// Length of the well-formed UTF-8 sequence at bytes[i] and its code point, or 0 when the bytes
// there do not form one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeSequence(const std::string& bytes, std::size_t i, char32_t& code) {
    const auto byteAt = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t lead = byteAt(i);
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
    if (bytes.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t next = byteAt(i + k);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || IsSurrogate(code)) {
        return 0;
    }
    return length;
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
        const std::size_t length = DecodeSequence(bytes, i, code);
        if (length == 0) {
            out += static_cast<wchar_t>(0xDC00 + static_cast<std::uint8_t>(bytes[i]));
            ++i;
        } else {
            out += static_cast<wchar_t>(code);
            i += length;
        }
    }
    return out;
}
