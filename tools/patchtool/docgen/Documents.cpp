/*
 * Renders the tool's verb table and help prose into three texts for the build: a roff man page, a
 * Markdown reference and a bash completion script. For the first two, help arrives as a list of
 * typed blocks, and one renderer per format switches on the block's kind and escapes the words for
 * its own syntax. Both lay out their parts in the same order: tool help, the sections before the
 * verbs, the verbs, the sections after them. The completion script bypasses the help blocks and
 * pastes option and operand specs into fixed bash code. No state is kept between calls.
 */
#include "tools/patchtool/docgen/Documents.h"

#include "tools/patchtool/Patchtool.h"
#include "tools/patchtool/commandline/OptionParser.h"
#include "tools/patchtool/docgen/Reference.h"
#include "tools/patchtool/text/TextFormat.h"

#include <algorithm>
#include <cctype>

#if !defined(PATCHTOOL_VERSION) || !defined(PATCHTOOL_DATE)
#error "the build defines PATCHTOOL_VERSION and PATCHTOOL_DATE"
#endif

namespace {

// Text as roff prints it literally: a backslash and a minus sign escaped, and a line that starts
// with a control character guarded, so no line of the help is taken for a request.
std::string Roff(const std::string& text) {
    // For example, "--force" becomes "\-\-force", and ".tmp" at the start of a line becomes
    // "\&.tmp". The start of the text counts as a line start, because callers append the result
    // after a newline; where it lands in mid-line, the guard prints nothing.
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) {
            out += "\\&";
        }
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        // Only a newline arms the guard again, so the dot in "list.txt" passes through bare.
        lineStart = c == '\n';
    }
    return out;
}

// The words parted by single spaces: {"--output", "-o"} gives "--output -o", and an empty list
// gives an empty string. Nothing is quoted, so a word holding a space would count as two in the
// completion script.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// A synopsis whose bracketed groups roff never breaks, a group a source line.
std::string RoffSynopsis(const std::string& synopsis) {
    std::string text;
    for (const std::string& word : SynopsisWords(synopsis)) {
        std::string group = Roff(word);
        for (std::size_t at = group.find(' '); at != std::string::npos; at = group.find(' ', at + 2)) {
            group.replace(at, 1, "\\ ");
        }
        text += (text.empty() ? "" : "\n") + group;
    }
    return text;
}

// Without the spaces that line up a long option under the short ones.
std::string Trimmed(const std::string& term) {
    // A term that is empty or all spaces gives npos, which the minimum turns into the term's size;
    // substr then returns an empty string instead of throwing.
    return term.substr(std::min(term.find_first_not_of(' '), term.size()));
}

// Running text as the page's source lines, none longer than 80 bytes; roff fills them again.
std::string RoffText(const std::string& text) {
    // Filling comes first, for two reasons: the width is counted in words as printed, without
    // escapes, and Roff can guard only line starts that already exist.
    return Roff(Filled("", Words(text), 72, 0));
}

// Lines kept as they are, set in from the text.
std::string RoffLiteral(const std::string& text) {
    // The closing .fi is a request only at the start of a line, so text without a final newline
    // gets one here. Without it, .fi would print as text and the rest of the page would stay
    // unfilled.
    return ".RS 2\n.nf\n" + Roff(text) + (text.empty() || text.back() == '\n' ? "" : "\n") + ".fi\n.RE\n";
}

// The blocks in the man macros: paragraphs filled to the page's width, tables as tagged paragraphs.
std::string RoffBlocks(const HelpText& help) {
    std::string text;
    for (const HelpBlock& block : help) {
        // The first follows a heading, which starts a paragraph of its own.
        if (&block != &help.front()) {
            text += ".PP\n";
        }
        switch (block.kind) {
        case HelpBlock::Kind::Usage:
            // The synopsis follows on source lines of its own; roff fills them into the line of
            // the bold name and can break only between groups.
            text += "Usage: \\fB" + Roff(block.text) + "\\fR\n" + RoffSynopsis(block.synopsis) + "\n";
            break;
        case HelpBlock::Kind::Paragraph:
            text += RoffText(block.text) + "\n";
            break;
        case HelpBlock::Kind::Example:
            text += "Example:\n" + RoffLiteral(block.text);
            break;
        case HelpBlock::Kind::Literal:
            text += RoffLiteral(block.text);
            break;
        case HelpBlock::Kind::Table: {
            // Rows close together, their texts in one column past the widest term (within reason).
            std::size_t width = 0;
            for (const HelpRow& row : block.rows) {
                // The width is taken before escaping, since "\-" is two characters in the source
                // but one column on the page.
                width = std::max(width, Trimmed(row.term).size());
            }
            // Two columns part the widest term from its text, up to 20 in all: a widest term of 17
            // gives "19n", one of 25 gives "20n". roff puts the text of a term too wide for the
            // indent on the next line.
            const std::string indent = std::to_string(std::min<std::size_t>(width + 2, 20)) + "n";
            // .PD 0 takes away the blank line that each .TP would otherwise put before its row.
            text += Roff(block.text) + "\n.PD 0\n";
            for (const HelpRow& row : block.rows) {
                text +=
                    ".TP " + indent + "\n.B " + Roff(Trimmed(row.term)) + "\n" + RoffText(row.text) + "\n";
            }
            // .PD without a number brings back the usual distance, or the paragraphs after the
            // table would run together too.
            text += ".PD\n";
            break;
        }
        }
    }
    return text;
}

// Markdown's own characters in running text, escaped.
std::string Markdown(const std::string& text) {
    // "min_size" becomes "min\_size". This is for running text only: inside a code span or code
    // block the backslash would show.
    std::string out;
    for (const char c : text) {
        if (c == '*' || c == '_' || c == '`' || c == '<' || c == '[') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// Lines set in by four spaces: Markdown's code block.
std::string Indented(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline ends at the size of the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        // Blank lines get no spaces, and every line ends in a newline even if the last one had
        // none: "a\n\nb" becomes "    a\n\n    b\n".
        out += (end > start ? "    " : "") + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

// The blocks in Markdown, its source lines kept to 100 characters.
std::string MarkdownBlocks(const HelpText& help) {
    std::string text;
    for (const HelpBlock& block : help) {
        switch (block.kind) {
        case HelpBlock::Kind::Usage:
            // The name and synopsis stand in a code span, so they are not escaped.
            text += "Usage: `" + block.text + " " + block.synopsis + "`\n";
            break;
        case HelpBlock::Kind::Paragraph:
            // Escaping comes before filling here, the reverse of RoffText: these escapes do not
            // depend on where lines start, and the width limits the source line, escapes included.
            text += Filled("", Words(Markdown(block.text)), 100, 0) + "\n";
            break;
        case HelpBlock::Kind::Example:
            text += "Example:\n\n" + Indented(block.text);
            break;
        case HelpBlock::Kind::Literal:
            text += Indented(block.text);
            break;
        case HelpBlock::Kind::Table:
            text += block.text + "\n\n";
            for (const HelpRow& row : block.rows) {
                // The term is in a code span and stays as it is; only the row's text is escaped.
                text += Filled("- `" + Trimmed(row.term) + "`:", Words(Markdown(row.text)), 100, 2) + "\n";
            }
            break;
        }
        // Markdown needs a blank line between blocks. The last block gets one as well, which
        // Reference trims at the end of the document.
        text += "\n";
    }
    return text;
}

// For the man page's headings: "Entry numbers" becomes "ENTRY NUMBERS". The Markdown reference
// keeps the title as written.
std::string Capitalised(std::string text) {
    for (char& c : text) {
        // toupper is defined only for the values of unsigned char and EOF, so a negative char must
        // be converted first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The word must be one of the case labels at the end of the bash script (file, dir, verb); a new
// one needs a branch there, or it completes nothing.
const char* CompletionKind(OperandKind kind) {
    switch (kind) {
    case OperandKind::Folder:
    case OperandKind::NewFolder:
        return "dir";
    case OperandKind::VerbName:
        return "verb";
    case OperandKind::Patch:
    case OperandKind::Backup:
    case OperandKind::PatchOrBackup:
        // The switch has no default, so a compiler can warn when a new kind is not handled.
        // Patches and backups complete alike, as any file name.
        break;
    }
    return "file";
}

} // namespace

std::string ManPage() {
    std::string page =
        ".\\\" Made by the build from patchtool's verb table; change the verbs, not this page.\n";
    // Date and version are pasted between literals at compile time, so both macros must expand to
    // string literals.
    page += ".TH PATCHTOOL 1 \"" PATCHTOOL_DATE "\" \"patchtool " PATCHTOOL_VERSION "\" \"User Commands\"\n";
    // No word is hyphenated, so the page holds the help's words as they are.
    page += ".nh\n.ad l\n";
    page += ".SH NAME\npatchtool \\- " + Roff(std::string(TOOL_SUMMARY)) + "\n";
    // .br puts the second form on a line of its own; roff would otherwise fill both into one.
    page += ".SH SYNOPSIS\n.B patchtool\n" + RoffSynopsis(std::string(TOOL_SYNOPSIS)) +
            "\n.br\n.B patchtool\n" + Roff("--help | --version") + "\n";
    page += ".SH DESCRIPTION\n" + RoffBlocks(ToolHelp());
    for (const ReferenceSection& section : ReferenceSections(ReferencePlace::BeforeVerbs)) {
        page += ".SH " + Roff(Capitalised(section.title)) + "\n" + RoffBlocks(section.help);
    }
    page += ".SH VERBS\n";
    for (const Verb* verb : ListedVerbs()) {
        // The full stop is added here, so a summary that brought its own would print two. The .PP
        // is written out because RoffBlocks leaves it off the first block, which here follows the
        // summary and not a heading.
        page += ".SS " + Roff(std::string(verb->name)) + "\n" + Roff(std::string(verb->summary)) +
                ".\n.PP\n" + RoffBlocks(VerbHelp(*verb));
    }
    for (const ReferenceSection& section : ReferenceSections(ReferencePlace::AfterVerbs)) {
        page += ".SH " + Roff(Capitalised(section.title)) + "\n" + RoffBlocks(section.help);
    }
    page += ".SH EXIT STATUS\n" + RoffText(std::string(TOOL_EXIT_STATUS)) + "\n";
    return page;
}

std::string Reference() {
    std::string text = "<!-- Made by the build from patchtool's verb table; change the verbs and\n"
                       "     tools/patchtool/docgen, not this file, then copy the build's with\n"
                       "     cmake --build --preset native --target patchtool_reference -->\n\n";
    text += "# patchtool\n\n" + MarkdownBlocks(ToolHelp());
    for (const ReferenceSection& section : ReferenceSections(ReferencePlace::BeforeVerbs)) {
        text += "## " + section.title + "\n\n" + MarkdownBlocks(section.help);
    }
    for (const Verb* verb : ListedVerbs()) {
        text += "## patchtool " + std::string(verb->name) + "\n\n" + Markdown(std::string(verb->summary)) +
                ".\n\n" + MarkdownBlocks(VerbHelp(*verb));
    }
    for (const ReferenceSection& section : ReferenceSections(ReferencePlace::AfterVerbs)) {
        text += "## " + section.title + "\n\n" + MarkdownBlocks(section.help);
    }
    // Leaves exactly one newline at the end of the document, whatever number of blank lines the
    // last block left.
    while (text.ends_with("\n\n")) {
        text.pop_back();
    }
    return text;
}

std::string BashCompletion() {
    std::vector<std::string> verbs;
    for (const Verb* verb : ListedVerbs()) {
        verbs.emplace_back(verb->name);
    }
    // The first word may be a verb or one of the tool's own options. The plain list of verbs is
    // kept for operands that name a verb.
    std::vector<std::string> first = verbs;
    first.insert(first.end(), std::begin(TOOL_OPTIONS), std::end(TOOL_OPTIONS));

    // Every list of candidates is read one per line (mapfile), never split at spaces or expanded as
    // a pattern, and names are marked as file names (compopt -o filenames) so that bash quotes
    // what it inserts: "my patch.exe" stays one word.
    std::string script =
        "# bash completion for patchtool, made by the build from its verb table.\n"
        "\n"
        "# The word as typed, its quoting taken off ('my pa, \"my pa, my\\ pa), into REPLY: compgen\n"
        "# matches names, not shell words.\n"
        "_patchtool_unquote() {\n"
        "    local in=$1 c quote= i\n"
        "    REPLY=\n"
        "    for ((i = 0; i < ${#in}; i++)); do\n"
        "        c=${in:i:1}\n"
        "        if [[ $quote == \"'\" ]]; then\n"
        "            [[ $c == \"'\" ]] && quote= || REPLY+=$c\n"
        "        elif [[ $c == '\\' ]] && ((i + 1 < ${#in})); then\n"
        "            ((i++))\n"
        "            REPLY+=${in:i:1}\n"
        "        elif [[ $c == '\"' ]]; then\n"
        "            [[ $quote == '\"' ]] && quote= || quote='\"'\n"
        "        elif [[ $c == \"'\" && -z $quote ]]; then\n"
        "            quote=\"'\"\n"
        "        else\n"
        "            REPLY+=$c\n"
        "        fi\n"
        "    done\n"
        "}\n"
        "\n"
        "# Files (-f) or folders (-d) whose names start with the word being completed.\n"
        "_patchtool_names() {\n"
        "    _patchtool_unquote \"$cur\"\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    mapfile -t COMPREPLY < <(compgen \"$1\" -- \"$REPLY\")\n"
        "}\n"
        "\n"
        "_patchtool() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    COMPREPLY=()\n"
        "    if ((COMP_CWORD == 1)); then\n"
        "        mapfile -t COMPREPLY < <(compgen -W '" +
        Joined(first) +
        "' -- \"$cur\")\n"
        "        return\n"
        "    fi\n"
        "    # options: all of the verb's; valued: those that take a value; operands: the\n"
        "    # kind of each operand in order (file, dir or verb), none for files throughout.\n"
        "    local options valued operands\n"
        "    case ${COMP_WORDS[1]} in\n";
    for (const Verb* verb : ListedVerbs()) {
        std::vector<std::string> options, valued, operands;
        for (const OptionSpec& option : VerbOptions(*verb)) {
            // Both spellings are listed, since the script compares whole words: an option "output"
            // with 'o' gives "--output" and "-o".
            std::vector<std::string> spellings = {"--" + std::string(option.name)};
            if (option.shortName != 0) {
                spellings.push_back(std::string("-") + option.shortName);
            }
            options.insert(options.end(), spellings.begin(), spellings.end());
            // A flag stays out of this list, so the word after it still completes as an operand.
            if (!option.valueName.empty()) {
                valued.insert(valued.end(), spellings.begin(), spellings.end());
            }
        }
        for (const OperandSpec& operand : verb->operandSpecs) {
            operands.emplace_back(CompletionKind(operand.kind));
        }
        // One case branch a verb, setting the three variables that the rest of the script reads.
        // The lists stand in single quotes, so no name in them may contain one.
        script += "    " + std::string(verb->name) + ") options='" + Joined(options) + "' valued='" +
                  Joined(valued) + "' operands='" + Joined(operands) + "' ;;\n";
    }
    // The word before the cursor is tested first: after a valued option comes a file name, even if
    // it starts with a dash. Otherwise operands are counted from word 2. With operands='file dir',
    // completing the word after "patchtool plan patch" counts one operand, so kinds[1] offers
    // folders. Past the last kind the lookup is empty and nothing is offered. _patchtool_names
    // sees cur through bash's dynamic scope, so that name must stay the same in both functions.
    script += "    *) return ;;\n"
              "    esac\n"
              "    local word\n"
              "    for word in $valued; do\n"
              "        if [[ $prev == \"$word\" ]]; then\n"
              "            _patchtool_names -f\n"
              "            return\n"
              "        fi\n"
              "    done\n"
              "    if [[ $cur == -* ]]; then\n"
              "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
              "        return\n"
              "    fi\n"
              "    # Which operand this is: those before it, past the options and their values.\n"
              "    local i count=0 skip=\n"
              "    for ((i = 2; i < COMP_CWORD; i++)); do\n"
              "        word=${COMP_WORDS[i]}\n"
              "        if [[ -n $skip ]]; then\n"
              "            skip=\n"
              "        elif [[ $word == -* ]]; then\n"
              "            [[ \" $valued \" == *\" $word \"* ]] && skip=1\n"
              "        else\n"
              "            ((count++))\n"
              "        fi\n"
              "    done\n"
              "    local kinds kind=file\n"
              "    read -r -a kinds <<<\"$operands\"\n"
              "    if ((${#kinds[@]} > 0)); then\n"
              "        kind=${kinds[count]}\n"
              "    fi\n"
              "    case $kind in\n"
              "    file) _patchtool_names -f ;;\n"
              "    dir) _patchtool_names -d ;;\n"
              "    verb) mapfile -t COMPREPLY < <(compgen -W '" +
              Joined(verbs) +
              "' -- \"$cur\") ;;\n"
              "    esac\n"
              "}\n"
              "complete -F _patchtool patchtool\n";
    return script;
}
