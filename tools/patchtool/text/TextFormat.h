#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How patchtool lays out numbers, the cells of its tables and its lines of words.

enum class Align { Left, Right };

// `text` filled with spaces to `width` characters; a longer text is left as it is.
std::string Padded(const std::string& text, std::size_t width, Align align);
// The same, put at the end of `line`: a table of millions of rows builds each row in one string
// kept from row to row, with no string made for each cell.
void AppendPadded(std::string& line, std::string_view text, std::size_t width, Align align);

// "1,234,567": how every text output writes a size, an offset, a length or any other count of
// bytes, always followed by its unit, and a count of things. Numbers that name something (entry
// and resource numbers, record positions, versions, the layouts 1207 and 1366) stay plain, as they
// are typed back into commands.
std::string GroupedNumber(std::uint64_t value);

// A number's text held without a string, for AppendPadded: its plain digits, or grouped as
// GroupedNumber writes it.
class CNumberText {
public:
    static CNumberText Plain(std::uint64_t value);
    static CNumberText Grouped(std::uint64_t value);
    std::string_view Text() const { return {text, length}; }

private:
    char text[26] = {}; // 20 digits and 6 commas
    std::size_t length = 0;
};

// "1 record", "10,000 records".
std::string Counted(std::size_t count, const char* one, const char* many);

// The words of `text`, split at spaces and line breaks.
std::vector<std::string> Words(std::string_view text);

// `lead` and then `words`, joined by single spaces into lines of at most `width` characters, every
// line after the first starting with `indent` spaces; a word that fits no line has one to itself.
// No line break at the end.
std::string Filled(const std::string& lead, const std::vector<std::string>& words, std::size_t width,
                   std::size_t indent);
