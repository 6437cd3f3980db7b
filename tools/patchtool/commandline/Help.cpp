/*
 * Turns help prose into typed blocks and renders such blocks as text for a terminal. AddProse cuts
 * the prose at blank lines and sorts each paragraph into an example, a literal or running text.
 * TerminalText then prints the blocks in order with an empty line between them, filling usage,
 * paragraphs and tables to HELP_WIDTH but leaving examples and literals unwrapped.
 */
#include "tools/patchtool/commandline/Help.h"

#include "tools/patchtool/text/TextFormat.h"

#include <algorithm>

namespace {

// A paragraph is literal only if each of its lines starts with four spaces; a single line without
// them makes it running text.
bool IsLiteral(std::string_view paragraph) {
    std::size_t start = 0;
    while (start < paragraph.size()) {
        const std::size_t end = std::min(paragraph.find('\n', start), paragraph.size());
        if (!paragraph.substr(start, end - start).starts_with("    ")) {
            return false;
        }
        start = end + 1;
    }
    return !paragraph.empty();
}

// Call it only for a paragraph that IsLiteral accepted: each line then has the four characters cut
// here. Every line gets a newline, the last one too, so TerminalText adds none to a literal.
std::string WithoutIndent(std::string_view paragraph) {
    std::string text;
    std::size_t start = 0;
    while (start < paragraph.size()) {
        const std::size_t end = std::min(paragraph.find('\n', start), paragraph.size());
        text += std::string(paragraph.substr(start + 4, end - start - 4)) + "\n";
        start = end + 1;
    }
    return text;
}

} // namespace

void AddProse(HelpText& help, std::string_view prose) {
    std::size_t start = 0;
    while (start < prose.size()) {
        std::size_t end = prose.find("\n\n", start);
        end = end == std::string_view::npos ? prose.size() : end;
        std::string_view paragraph = prose.substr(start, end - start);
        // The newline that closes the prose would otherwise end up in an example's text and be
        // printed twice.
        while (!paragraph.empty() && paragraph.back() == '\n') {
            paragraph.remove_suffix(1);
        }
        start = end + 2;
        if (paragraph.empty()) {
            continue;
        }
        constexpr std::string_view EXAMPLE = "Example: ";
        if (paragraph.starts_with(EXAMPLE)) {
            help.push_back({HelpBlock::Kind::Example, std::string(paragraph.substr(EXAMPLE.size())), "", {}});
        } else if (IsLiteral(paragraph)) {
            help.push_back({HelpBlock::Kind::Literal, WithoutIndent(paragraph), "", {}});
        } else {
            std::string words;
            for (const std::string& word : Words(paragraph)) {
                words += (words.empty() ? "" : " ") + word;
            }
            help.push_back({HelpBlock::Kind::Paragraph, words, "", {}});
        }
    }
}

// Splits at spaces outside brackets only, so that an option stays on one line with its value:
// "FILE [-o OUT] [a [b c]]" gives "FILE", "[-o OUT]" and "[a [b c]]".
std::vector<std::string> SynopsisWords(std::string_view synopsis) {
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    for (const char c : synopsis) {
        if (c == ' ' && depth == 0) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
            continue;
        }
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        word += c;
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

std::string UsageLines(std::string_view command, std::string_view synopsis) {
    const std::string lead = "Usage: " + std::string(command) + " ";
    return Filled(lead, SynopsisWords(synopsis), HELP_WIDTH, lead.size()) + "\n";
}

std::string TerminalText(const HelpText& help) {
    std::string text;
    for (const HelpBlock& block : help) {
        if (!text.empty()) {
            text += "\n";
        }
        switch (block.kind) {
        case HelpBlock::Kind::Usage:
            text += UsageLines(block.text, block.synopsis);
            break;
        case HelpBlock::Kind::Paragraph:
            text += Filled("", Words(block.text), HELP_WIDTH, 0) + "\n";
            break;
        case HelpBlock::Kind::Example:
            text += "Example: " + block.text + "\n";
            break;
        case HelpBlock::Kind::Literal:
            text += block.text;
            break;
        case HelpBlock::Kind::Table: {
            text += block.text + "\n";
            std::size_t width = 0;
            for (const HelpRow& row : block.rows) {
                width = std::max(width, row.term.size());
            }
            for (const HelpRow& row : block.rows) {
                // The term column is as wide as the longest term. With one of 8 characters the
                // lead is 2 + 10 = 12 columns, the same as width + 4.
                text += Filled("  " + Padded(row.term, width + 2, Align::Left), Words(row.text), HELP_WIDTH,
                               width + 4) +
                        "\n";
            }
            break;
        }
        }
    }
    return text;
}
