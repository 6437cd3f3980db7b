#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A help text as blocks of words. `patchtool --help` lays them out for a terminal; the man page and
// the reference lay the same blocks out in their own ways, so all of them hold the same words.

// --help fits a terminal of 80 columns.
constexpr std::size_t HELP_WIDTH = 79;

struct HelpRow {
    std::string term; // "-o, --output OUT", "build"
    std::string text; // its one line of help, however long
};

struct HelpBlock {
    enum class Kind {
        Usage,     // `text` is the command ("patchtool build"), `synopsis` its arguments
        Paragraph, // `text` is its words
        Example,   // `text` is a command line, kept whole
        Literal,   // `text` is lines kept as they are (a transcript, a table of output)
        Table,     // `text` is its heading ("Options:"), `rows` its rows
    };
    Kind kind;
    std::string text;
    std::string synopsis;
    std::vector<HelpRow> rows;
};

using HelpText = std::vector<HelpBlock>;

// Appends the blocks of `prose`: paragraphs parted by blank lines, their line breaks taken as
// spaces; a paragraph that starts with "Example: " is an example, and one whose every line starts
// with four spaces is literal (the four spaces taken off).
void AddProse(HelpText& help, std::string_view prose);

// The words of a synopsis, a bracketed group ("[--list FILE]") being one word.
std::vector<std::string> SynopsisWords(std::string_view synopsis);

// "Usage: COMMAND SYNOPSIS" filled to HELP_WIDTH columns, the synopsis continued under its first
// argument, ending in a line break: the first block of a verb's help, and what a usage error repeats.
std::string UsageLines(std::string_view command, std::string_view synopsis);

// `help` laid out for a terminal of HELP_WIDTH columns: paragraphs filled, the synopsis continued
// under its first argument, each table's texts in one column and continued there.
std::string TerminalText(const HelpText& help);
