#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One code point as UTF-8, both ways: what the POSIX layer's path encoding and the tools' text
// conversions build on.

// Appends code point `c` (at most U+10FFFF, not a surrogate) to `out`.
void AppendUtf8(std::string& out, char32_t c);

// The length of the well-formed UTF-8 sequence at text[i] and its code point in `code`; 0 when the
// bytes there form none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code);
