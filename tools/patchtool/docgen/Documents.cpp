#include "tools/patchtool/docgen/Documents.h"

#include "tools/patchtool/Patchtool.h"
#include "tools/patchtool/commandline/OptionParser.h"

#ifndef PATCHTOOL_VERSION
#error "the build defines PATCHTOOL_VERSION"
#endif

namespace {

// Text as roff prints it literally: a backslash and a minus sign escaped, and a line that starts
// with a control character guarded, so no line of the help is taken for a request.
std::string Roff(const std::string& text) {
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
        lineStart = c == '\n';
    }
    return out;
}

// Lines of text kept as they are, in the page's fixed layout.
std::string Literal(const std::string& text) {
    return ".nf\n" + Roff(text) + (text.empty() || text.back() == '\n' ? "" : "\n") + ".fi\n";
}

std::string Words(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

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
        break;
    }
    return "file";
}

} // namespace

std::string ManPage() {
    std::string page =
        ".\\\" Made by the build from patchtool's verb table; change the verbs, not this page.\n";
    page += ".TH PATCHTOOL 1 \"\" \"patchtool " PATCHTOOL_VERSION "\" \"User Commands\"\n";
    page += ".SH NAME\npatchtool \\- " + Roff(std::string(TOOL_SUMMARY)) + "\n";
    page += ".SH SYNOPSIS\n.B patchtool\n" + Roff(std::string(TOOL_SYNOPSIS)) + "\n.br\n.B patchtool\n" +
            Roff("--help | --version") + "\n";
    page += ".SH DESCRIPTION\nWhat\n.B patchtool \\-\\-help\nprints:\n.PP\n" + Literal(ToolUsage());
    page += ".SH VERBS\n";
    for (const Verb* verb : ListedVerbs()) {
        page += ".SS " + Roff(std::string(verb->name)) + "\n" + Roff(std::string(verb->summary)) +
                ".\n.PP\n" + Literal(VerbUsage(*verb));
    }
    page += ".SH EXIT STATUS\n" + Roff(std::string(TOOL_EXIT_STATUS));
    return page;
}

std::string BashCompletion() {
    std::vector<std::string> verbs;
    for (const Verb* verb : ListedVerbs()) {
        verbs.emplace_back(verb->name);
    }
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
        Words(first) +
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
            std::vector<std::string> spellings = {"--" + std::string(option.name)};
            if (option.shortName != 0) {
                spellings.push_back(std::string("-") + option.shortName);
            }
            options.insert(options.end(), spellings.begin(), spellings.end());
            if (!option.valueName.empty()) {
                valued.insert(valued.end(), spellings.begin(), spellings.end());
            }
        }
        for (const OperandSpec& operand : verb->operandSpecs) {
            operands.emplace_back(CompletionKind(operand.kind));
        }
        script += "    " + std::string(verb->name) + ") options='" + Words(options) + "' valued='" +
                  Words(valued) + "' operands='" + Words(operands) + "' ;;\n";
    }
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
              Words(verbs) +
              "' -- \"$cur\") ;;\n"
              "    esac\n"
              "}\n"
              "complete -F _patchtool patchtool\n";
    return script;
}
