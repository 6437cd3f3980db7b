#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How patchtool lays out numbers and the cells of its tables.

enum class Align { Left, Right };

// `text` filled with spaces to `width` characters; a longer text is left as it is.
std::string Padded(const std::string& text, std::size_t width, Align align);

// "1,234,567": how every text output writes a size, an offset, a length or any other count of
// bytes. Numbers that name something (entry and resource numbers, record positions, versions)
// and counts of things stay plain, as they are typed back into commands.
std::string GroupedNumber(std::uint64_t value);

// "1 record", "3 records".
std::string Counted(std::size_t count, const char* one, const char* many);
