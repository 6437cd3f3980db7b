// patchtool's conventions, on the real executable: help and version on standard output with
// status 0, usage errors as one line and a hint on standard error with status 2.

#include "tests/tools/PrintVerb.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/Patchtool.h"
#include "tools/patchtool/verbs/VerbList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tooltest::RunToolProcess;

// Runs patchtool with chosen arguments and compares its exit status, standard output and standard
// error with what is expected. A table of command lines drives one parameterised test: each row
// gives the arguments, the status, the start of standard output and the whole of standard error.
// Two plain tests then read help texts: one takes verb names from the printed list, the other from
// ListedVerbs(). A second parameterised test takes its verbs from the PATCHTOOL_VERBS macro and
// holds each one to the same help and error form, so a new verb is covered without a row of its
// own.
struct ConventionCase {
    const char* name;
    // The words after the program name; an empty list runs the tool with no verb at all, as NoVerb
    // does.
    std::vector<std::string> arguments;
    int status;
    // Only a prefix, so a row need not repeat a whole help text. An empty prefix matches any
    // output, which is why rows with a non-zero status get a separate check that nothing was
    // printed.
    std::string outStart; // what standard output starts with
    // Compared in full, newlines included; "" therefore demands that nothing at all is written
    // there.
    std::string err;      // all of standard error
};

// What follows a verb's usage error: its synopsis and the hint at its help.
#define LIST_USAGE "Usage: patchtool list PATCH\nTry 'patchtool list --help'.\n"
// A macro, like LIST_USAGE, so that the compiler joins it to the string literal before it in a
// row. The second line is indented to stand under the "-o" of the first.
#define BUILD_USAGE                                                                                          \
    "Usage: patchtool build -o OUT [--patcher EXE] [--list FILE] [--force]\n"                                \
    "                       [--no-checksums] [ENTRY=FILE ...]\nTry 'patchtool build --help'.\n"

// In each row the name becomes part of a test's name, so it must be unique and hold only letters,
// digits or underscores. Some rows prove more than their message says: ValueOptionEndsAGroup
// passes "-fo out" and later "-o again", and the complaint about a second --output shows that the
// group had already taken "out" as its value. In ValueRunIntoAGroupedOption, "-fout" is the flag
// f, then o with "ut" left over, hence the suggested "-fo ut".
const ConventionCase CONVENTIONS[] = {
    {"LongHelp", {"--help"}, 0, "patchtool " PATCHTOOL_VERSION ": makes and inspects patches", ""},
    {"ShortHelp", {"-h"}, 0, "patchtool " PATCHTOOL_VERSION, ""},
    {"HelpVerb", {"help"}, 0, "patchtool " PATCHTOOL_VERSION, ""},
    {"Version", {"--version"}, 0, "patchtool " PATCHTOOL_VERSION "\n", ""},
    {"HelpForAVerb", {"help", "build"}, 0, "Usage: patchtool build -o OUT", ""},
    {"VerbLongHelp", {"build", "--help"}, 0, "Usage: patchtool build -o OUT", ""},
    {"VerbShortHelp", {"list", "-h"}, 0, "Usage: patchtool list PATCH", ""},
    {"HelpBeforeAnotherOption", {"sample", "--help", "--force"}, 0, "Usage: patchtool sample DIR", ""},
    {"NoVerb", {}, 2, "", "patchtool: no verb given\nTry 'patchtool --help'.\n"},
    {"UnknownVerb", {"frobnicate"}, 2, "", "patchtool: no verb 'frobnicate'\nTry 'patchtool --help'.\n"},
    {"UnknownOption",
     {"--frobnicate"},
     2,
     "",
     "patchtool: unknown option '--frobnicate'\nTry 'patchtool --help'.\n"},
    {"HelpForAnUnknownVerb",
     {"help", "frobnicate"},
     2,
     "",
     "patchtool help: no verb 'frobnicate'\nUsage: patchtool help [VERB]\nTry 'patchtool help --help'.\n"},
    {"UnknownLongOptionOfAVerb",
     {"list", "--frobnicate", "p"},
     2,
     "",
     "patchtool list: unknown option '--frobnicate'\n" LIST_USAGE},
    {"UnknownShortOptionOfAVerb",
     {"list", "-x", "p"},
     2,
     "",
     "patchtool list: unknown option '-x'\n" LIST_USAGE},
    {"MissingOperand", {"list"}, 2, "", "patchtool list: missing arguments; expected PATCH\n" LIST_USAGE},
    {"ExtraOperand",
     {"list", "a", "b"},
     2,
     "",
     "patchtool list: unexpected argument 'b'; expected PATCH\n" LIST_USAGE},
    {"HelpForHelp", {"help", "help"}, 0, "Usage: patchtool help [VERB]", ""},
    {"HelpOfHelp", {"help", "--help"}, 0, "Usage: patchtool help [VERB]", ""},
    {"MisspeltVerb",
     {"buld"},
     2,
     "",
     "patchtool: no verb 'buld'; did you mean 'build'?\nTry 'patchtool --help'.\n"},
    {"MisspeltVerbWithOperands",
     {"plna", "a", "b"},
     2,
     "",
     "patchtool: no verb 'plna'; did you mean 'plan'?\nTry 'patchtool --help'.\n"},
    {"HelpForAMisspeltVerb",
     {"help", "vrify"},
     2,
     "",
     "patchtool help: no verb 'vrify'; did you mean 'verify'?\nUsage: patchtool help [VERB]\nTry "
     "'patchtool help --help'.\n"},
    {"MisspeltOption",
     {"--versoin"},
     2,
     "",
     "patchtool: unknown option '--versoin'; did you mean '--version'?\nTry 'patchtool --help'.\n"},
    {"MisspeltOptionOfAVerb",
     {"list", "--jsno", "p"},
     2,
     "",
     "patchtool list: unknown option '--jsno'; did you mean '--json'?\n" LIST_USAGE},
    {"MisspeltOptionWithADash",
     {"restore", "--dryrun", "b", "d"},
     2,
     "",
     "patchtool restore: unknown option '--dryrun'; did you mean '--dry-run'?\nUsage: patchtool restore "
     "FILE DIR [--dry-run] [--force]\nTry 'patchtool restore --help'.\n"},
    {"MisspeltQuiet",
     {"list", "--quite", "p"},
     2,
     "",
     "patchtool list: unknown option '--quite'; did you mean '--quiet'?\n" LIST_USAGE},
    {"ValueForAFlag",
     {"list", "--json=yes", "p"},
     2,
     "",
     "patchtool list: option --json takes no value\n" LIST_USAGE},
    {"NoOutput", {"build", "3=x"}, 2, "", "patchtool build: missing the output file: -o OUT\n" BUILD_USAGE},
    {"PayloadWithoutEntry",
     {"build", "-o", "out", "3"},
     2,
     "",
     "patchtool build: expected ENTRY=FILE with ENTRY a number from 0 to 2714, got '3'\n" BUILD_USAGE},
    {"OutputWithoutValue",
     {"build", "3=x", "-o"},
     2,
     "",
     "patchtool build: option '-o' needs a value (OUT)\n" BUILD_USAGE},
    {"OutputTwice",
     {"build", "-o", "a", "--output=b", "3=x"},
     2,
     "",
     "patchtool build: option --output is given more than once\n" BUILD_USAGE},
    // Short options as getopt takes them: grouped flags, and a value-taking option ending a group.
    {"GroupedFlags", {"sample", "-qf", "--help"}, 0, "Usage: patchtool sample DIR", ""},
    {"GroupedHelp", {"list", "-qh"}, 0, "Usage: patchtool list PATCH", ""},
    {"ValueOptionEndsAGroup",
     {"build", "-fo", "out", "3=missing.bin", "-o", "again"},
     2,
     "",
     "patchtool build: option --output is given more than once\n" BUILD_USAGE},
    {"ValueRunIntoAGroupedOption",
     {"build", "-fout", "3=x"},
     2,
     "",
     "patchtool build: option '-o' takes a value (OUT), so in a group of options it comes last, its value as "
     "the next argument: '-fo ut', not '-fout'\n" BUILD_USAGE},
    {"UnknownLetterInAGroup",
     {"list", "-qx", "p"},
     2,
     "",
     "patchtool list: unknown option '-x' (in '-qx')\n" LIST_USAGE},
    {"RestoreTakesShortForce", {"restore", "-f", "--help"}, 0, "Usage: patchtool restore FILE DIR", ""},
    // Files are named: "-" is neither standard input nor standard output.
    {"DashAsOperand",
     {"list", "-"},
     2,
     "",
     "patchtool list: '-' as an argument would be standard input or output, but patchtool reads and writes "
     "named files only (patches and backups are read at offsets); name a file, such as ./-\n" LIST_USAGE},
    {"DashAsOutput",
     {"build", "-o", "-", "3=x"},
     2,
     "",
     "patchtool build: '-' as the value of --output would be standard input or output, but patchtool reads "
     "and writes named files only (patches and backups are read at offsets); name a file, such as "
     "./-\n" BUILD_USAGE},
    {"DashAfterTheEndOfOptions",
     {"list", "--", "-"},
     2,
     "",
     "patchtool list: '-' as an argument would be"
     " standard input or output, but patchtool reads and writes named files only (patches and backups are "
     "read at offsets); name a file, such as ./-\n" LIST_USAGE},
    {"ShortVersion", {"-V"}, 0, "patchtool " PATCHTOOL_VERSION "\n", ""},
    {"QuestionMark", {"-?"}, 0, "patchtool " PATCHTOOL_VERSION ": makes and inspects patches", ""},
    {"SlashQuestionMark", {"/?"}, 0, "patchtool " PATCHTOOL_VERSION ": makes and inspects patches", ""},
    {"VerbQuestionMark", {"plan", "-?"}, 0, "Usage: patchtool plan PATCH DIR", ""},
    {"VerbInCapitals",
     {"LIST", "p"},
     2,
     "",
     "patchtool: no verb 'LIST'; did you mean 'list'?\nTry 'patchtool --help'.\n"},
    {"LowerCaseVersion",
     {"-v"},
     2,
     "",
     "patchtool: unknown option '-v'; did you mean '-V'?\nTry 'patchtool --help'.\n"},
    {"OptionInCapitals",
     {"--VERSION"},
     2,
     "",
     "patchtool: unknown option '--VERSION'; did you mean '--version'?\nTry 'patchtool --help'.\n"},
};

// The command line, for a failure's message.
void PrintTo(const ConventionCase& c, std::ostream* out) {
    *out << "patchtool";
    // Joined by single spaces without quoting, so {"list", "-qx", "p"} shows as "patchtool list
    // -qx p". GoogleTest finds this function by argument-dependent lookup, so it has to stay in
    // the namespace of ConventionCase.
    for (const std::string& argument : c.arguments) {
        *out << " " << argument;
    }
}

// Empty because the rows need no shared set-up; it only ties the parameter type to the test and
// its instantiation.
class Convention : public testing::TestWithParam<ConventionCase> {};

TEST_P(Convention, HelpVersionAndUsageErrors) {
    const ConventionCase& c = GetParam();
    const auto result = RunToolProcess(c.arguments);
    EXPECT_EQ(result.status, c.status);
    // substr clamps its length, so output shorter than the prefix gives an ordinary mismatch and
    // not an exception.
    EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart);
    // The rows for errors have an empty outStart, which the check above accepts whatever was
    // printed; this one makes sure that a usage error leaves standard output empty.
    if (c.status != 0) {
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Convention, testing::ValuesIn(CONVENTIONS),
                         [](const ::testing::TestParamInfo<ConventionCase>& param) {
                             // Gives names such as
                             // CommandLine/Convention.HelpVersionAndUsageErrors/LongHelp, so that
                             // a single row can be picked with a filter.
                             return param.param.name;
                         });

// `help NAME` answers for every verb that `patchtool --help` lists, help itself among them, with
// the usage `NAME --help` prints.
TEST(CommandLine, HelpAnswersForEveryVerbHelpLists) {
    const std::string usage = tooltest::RunTool({"--help"}).out;
    const std::size_t start = usage.find("Verbs:\n");
    // Has to stop the test: npos + 7 wraps round to 6, and the loop below would then read verb
    // names out of the middle of the help text.
    ASSERT_NE(start, std::string::npos) << usage;
    // 7 is the length of "Verbs:\n", so reading starts at the first verb's line.
    std::istringstream lines(usage.substr(start + 7));
    std::vector<std::string> names;
    // The list ends at the first empty line or at the end of the text; whatever follows a blank
    // line is not taken for verbs.
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        std::istringstream words(line);
        // Extraction skips the line's indentation and stops at the next white space, so only the
        // first word, the verb, is kept and its description is dropped.
        names.emplace_back();
        words >> names.back();
    }
    // Also guards against an empty list, with which the loop below would pass without checking
    // anything.
    EXPECT_NE(std::find(names.begin(), names.end(), "help"), names.end());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto help = tooltest::RunTool({"help", name});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        // 18 is the 17 characters of "Usage: patchtool " plus the space after the name; for "list"
        // that makes 22. The closing space keeps a longer name that merely begins with this one
        // from matching.
        EXPECT_EQ(help.out.substr(0, 18 + name.size()), "Usage: patchtool " + name + " ");
        EXPECT_EQ(help.out, tooltest::RunTool({name, "--help"}).out);
    }
}

// patchtool --help and every verb's help fit a terminal of 80 columns.
TEST(CommandLine, EveryHelpFitsEightyColumns) {
    // Starts with the general help; the loop adds one command for each listed verb.
    std::vector<std::vector<std::string>> commands = {{"--help"}};
    for (const Verb* verb : ListedVerbs()) {
        commands.push_back({std::string(verb->name), "--help"});
    }
    for (const std::vector<std::string>& command : commands) {
        const std::string help = tooltest::RunTool(command).out;
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) {
            // getline has removed the newline, so it does not count towards the 80. The size is in
            // bytes, so a character encoded in several bytes counts as several columns.
            EXPECT_LE(line.size(), 80u) << command.front() << ": " << line;
        }
    }
}

// The verbs come from the one list, so a verb that the table leaves out fails here by its name.
#define PATCHTOOL_VERB_ADDRESS(verb) &verb,
// PATCHTOOL_VERBS applies the macro it is given to each verb, which yields a list of addresses;
// the comma after the last one is allowed in an initialiser.
const Verb* const LISTED_VERBS[] = {PATCHTOOL_VERBS(PATCHTOOL_VERB_ADDRESS)};
#undef PATCHTOOL_VERB_ADDRESS

// The parameter is a pointer, so the test reads the name from the Verb object itself, which must
// still exist when the tests run.
class EveryVerb : public testing::TestWithParam<const Verb*> {};

// Every verb answers the three spellings of help alike, and refuses an option it does not know
// with its own hint.
TEST_P(EveryVerb, HasHelpAndRefusesUnknownOptions) {
    const std::string verb(GetParam()->name);
    const std::string usage = "Usage: patchtool " + verb + " ";
    std::string first;
    // The first element spells out its type because the compiler deduces the list's element type
    // from it; with three bare braced lists the loop would not compile.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"help", verb}, {verb, "--help"}, {verb, "-h"}}) {
        const auto result = RunToolProcess(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.substr(0, usage.size()), usage);
        EXPECT_NE(result.out.find("  -h, --help"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
        // Keeps the output of the first spelling; later passes compare theirs with it, while the
        // first pass compares it with itself.
        first = first.empty() ? result.out : first;
        EXPECT_EQ(result.out, first);
    }
    const auto unknown = RunToolProcess({verb, "--frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    // The usage error repeats the help's synopsis as the help lays it out, within 80 columns.
    const std::string synopsis = first.substr(0, first.find("\n\n") + 1);
    // The synopsis runs up to the help's first blank line, and the + 1 keeps the newline that ends
    // its last line. For "Usage: patchtool list PATCH" the newline is at index 27, so 28
    // characters are taken. With no blank line, npos + 1 is 0 and the expected text would lack the
    // synopsis.
    EXPECT_EQ(unknown.err, "patchtool " + verb + ": unknown option '--frobnicate'\n" + synopsis +
                               "Try 'patchtool " + verb + " --help'.\n");
}

INSTANTIATE_TEST_SUITE_P(CommandLine, EveryVerb, testing::ValuesIn(LISTED_VERBS),
                         [](const ::testing::TestParamInfo<const Verb*>& param) {
                             // The verb's name serves as the test's name, and GoogleTest takes
                             // only letters, digits and underscores there; a verb with a hyphen
                             // would need converting first.
                             return std::string(param.param->name);
                         });

} // namespace
