#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text inside patchtool is UTF-8; names of the file layer are wide (UTF-16 on Windows, code
// points on POSIX, where a byte that was not UTF-8 travels as U+DC80..U+DCFF).

// How a character that UTF-8 cannot hold (a lone surrogate) is written.
enum class Utf8Mode {
    Console, // a POSIX name's raw byte goes out as that byte, so the name shows as the system has it
    Strict,  // U+FFFD, so the result is always valid UTF-8 (JSON)
};

std::string ToUtf8(std::wstring_view text, Utf8Mode mode = Utf8Mode::Console);

// Whether every character of `text` is one UTF-8 can hold, so that the Strict form keeps it whole.
bool IsWholeUnicode(std::wstring_view text);

// None when `text` is not valid UTF-8.
std::optional<std::wstring> FromUtf8(std::string_view text);

// The bytes of `text` with every invalid sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// UTF-16, the text of a Windows executable's resources. A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// None when `text` is not valid UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
