#pragma once

#include "tools/patchtool/text/TextSink.h"

#include <chrono>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CFileSystem;
class CJsonOutput;

// Exit statuses of every verb, as cmp, diff and grep give them: a script tells yes, no and
// trouble from the status alone.
constexpr int EXIT_OK = 0;     // done; for a verb that answers a question (check, plan, verify): yes
constexpr int EXIT_NO = 1;     // the answer is no: damaged (check), would fail (plan), not present (verify)
constexpr int EXIT_FAILED = 2; // the work could not be done; a message on standard error says why
constexpr int EXIT_USAGE = 2;  // the command line was wrong; nothing was done

// What a verb works with besides its arguments; tests give their own.
struct ToolContext {
    CFileSystem& fileSystem; // every file's bytes are read and written through it
    CTextSink& out;          // results
    CTextSink& err;          // messages, warnings and progress
    // patchtool's own executable: its folder holds the default patcher, and its kind is the native
    // kind of executable.
    std::wstring executable;
    bool errorIsTerminal = false; // progress lines are drawn only on a terminal
    bool quiet = false;           // --quiet: standard error receives errors only
    // Under --json: standard output, which tells whether the verb's document has begun. A failure
    // before it is told as a document of its own there as well.
    const CJsonOutput* json = nullptr;
    // How long work goes on before its progress line is drawn: work done sooner shows none.
    std::chrono::steady_clock::duration progressDelay = std::chrono::seconds(1);
};

// One option of a verb.
struct OptionSpec {
    std::string_view name;      // the long name without its dashes: "output" is --output
    char shortName;             // 'o' is -o; 0 for none
    std::string_view valueName; // "FILE" when the option takes a value; empty for a flag
    std::string_view help;      // one line
};

// A verb's command line once parsed: every option given (a flag with an empty value) and the
// operands in order.
struct Invocation {
    std::map<std::string, std::wstring, std::less<>> options;
    std::vector<std::wstring> operands;

    bool Has(std::string_view name) const { return options.find(name) != options.end(); }
    // The option's value, or null when it was not given.
    const std::wstring* Value(std::string_view name) const {
        const auto found = options.find(name);
        return found == options.end() ? nullptr : &found->second;
    }
};

// What an operand must be. The kinds are judged from the file system before the verb does any
// work, so that operands in the wrong order or of the wrong kind are a usage error.
enum class OperandKind {
    Patch,         // a file to read that is not a backup
    Backup,        // a file to read that is not a patch
    PatchOrBackup, // a file to read
    Folder,        // a folder
    NewFolder,     // a folder, or a name where nothing is yet
    VerbName,      // a verb of patchtool
};

// One operand of a verb, as its synopsis names it.
struct OperandSpec {
    std::string_view name; // "PATCH"
    std::string_view noun; // "the patch": how the usage error refers to it
    OperandKind kind;
};

struct Verb {
    std::string_view name;
    std::string_view summary;  // one line for the list of verbs
    std::string_view synopsis; // the arguments after "patchtool NAME"
    // What the verb does: paragraphs parted by blank lines, filled to the width of the help when
    // printed; a paragraph "Example: COMMAND" is kept whole.
    std::string_view details;
    std::span<const OptionSpec> options;
    std::size_t minOperands;
    std::size_t maxOperands;
    // Does the work; gives one of the exit statuses above.
    int (*run)(const Invocation& invocation, ToolContext& context);
    // The operands in order, judged before `run`; a verb whose operands vary (build) has none.
    std::span<const OperandSpec> operandSpecs = {};
};
