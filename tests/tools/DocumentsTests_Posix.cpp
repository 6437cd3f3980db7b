// The man page, the reference and the bash completion that the build writes from the verb table:
// every verb and option is in the page and the completion, the page renders without a warning
// within 80 columns, carries its date and holds each verb's --help word for word, the repository's
// copy of the reference is the build's, and the completion offers what the verb takes at the word
// being completed.

#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"
#include "tests/tools/PrintVerb.h"
#include "tools/patchtool/Patchtool.h"
#include "tools/patchtool/commandline/OptionParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.insert(line);
    }
    return lines;
}

// The man page as `man -l` shows it, plain text on a terminal of 80 columns.
testsupport::ProcessResult RenderManPage() {
    setenv("LC_ALL", "C", 1);
    setenv("MANWIDTH", "80", 1);
    return testsupport::RunProcess(PATCHTOOL_MAN, {"--warnings", "-l", PATCHTOOL_MAN_PAGE},
                                   fs::current_path());
}

// The words of `text`, each followed by one space, however the lines were filled.
std::string WordsOf(const std::string& text) {
    std::istringstream stream(text);
    std::string words;
    for (std::string word; stream >> word;) {
        words += word + " ";
    }
    return words;
}

// What the completion offers for the command line `words`, the last being completed, run in
// `directory`.
std::set<std::string> Complete(const std::vector<std::string>& words, const fs::path& directory) {
    const auto quoted = [](const std::string& word) {
        std::string text = "'";
        for (const char c : word) {
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return text + "'";
    };
    std::string line = "source " + quoted(PATCHTOOL_COMPLETION) + "; COMP_WORDS=(";
    for (const std::string& word : words) {
        line += quoted(word) + " ";
    }
    line += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
            "; _patchtool; for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done";
    const auto result = testsupport::RunProcess(PATCHTOOL_BASH, {"-c", line}, directory);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    return Lines(result.standardOutput);
}

class EveryListedVerb : public testing::TestWithParam<const Verb*> {};

// The page holds the verb's whole --help, word for word, as man shows it.
TEST_P(EveryListedVerb, ManPageShowsItsHelpWordForWord) {
    if (std::string(PATCHTOOL_MAN).empty()) {
        GTEST_SKIP() << "no man program to render the page with";
    }
    const auto rendered = RenderManPage();
    ASSERT_EQ(rendered.exitCode, 0) << rendered.standardError;
    EXPECT_EQ(rendered.standardError, "") << "the page does not render cleanly";
    EXPECT_NE(WordsOf(rendered.standardOutput).find(WordsOf(VerbUsage(*GetParam()))), std::string::npos)
        << "the page lacks the help of " << GetParam()->name << ":\n"
        << VerbUsage(*GetParam());
}

// Without man at hand the page's source is checked: the verb and every option, escaped as roff
// needs them.
TEST_P(EveryListedVerb, ManPageSourceNamesItAndEveryOption) {
    const std::string page = ReadText(PATCHTOOL_MAN_PAGE);
    EXPECT_NE(page.find(".SS " + std::string(GetParam()->name) + "\n"), std::string::npos);
    for (const OptionSpec& option : VerbOptions(*GetParam())) {
        std::string escaped = "\\-\\-";
        for (const char c : option.name) {
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(page.find(escaped), std::string::npos) << option.name;
    }
}

// The completion offers exactly the verb's options, each spelling.
TEST_P(EveryListedVerb, CompletionOffersEveryOption) {
    std::set<std::string> expected;
    for (const OptionSpec& option : VerbOptions(*GetParam())) {
        expected.insert("--" + std::string(option.name));
        if (option.shortName != 0) {
            expected.insert(std::string("-") + option.shortName);
        }
    }
    EXPECT_EQ(Complete({"patchtool", std::string(GetParam()->name), "-"}, fs::current_path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Documents, EveryListedVerb, testing::ValuesIn(ListedVerbs()),
                         [](const testing::TestParamInfo<const Verb*>& param) {
                             return std::string(param.param->name);
                         });

// At MANWIDTH=80 no line of the page is wider, and its footer carries the date of the release.
TEST(Documents, ManPageFitsEightyColumnsAndIsDated) {
    if (std::string(PATCHTOOL_MAN).empty()) {
        GTEST_SKIP() << "no man program to render the page with";
    }
    const auto rendered = RenderManPage();
    ASSERT_EQ(rendered.exitCode, 0) << rendered.standardError;
    EXPECT_NE(WordsOf(rendered.standardOutput).find(WordsOf(ToolUsage())), std::string::npos);
    std::istringstream lines(rendered.standardOutput);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        last = line.empty() ? last : line;
    }
    EXPECT_TRUE(std::regex_search(last, std::regex(" [0-9]{4}-[0-9]{2}-[0-9]{2} "))) << "footer: " << last;
}

// docs/patchtool.md is what the build makes from the verb table, so the reference never drifts.
TEST(Documents, ReferenceInTheRepositoryIsTheBuilds) {
    const std::string built = ReadText(PATCHTOOL_REFERENCE);
    ASSERT_FALSE(built.empty()) << "the build wrote no reference";
    EXPECT_TRUE(ReadText(PATCHTOOL_REFERENCE_COPY) == built)
        << "docs/patchtool.md differs from the reference the verb table makes; bring it up to date with\n"
           "  cmake --build --preset native --target patchtool_reference";
}

TEST(Documents, CompletionOffersEveryVerbFirst) {
    std::set<std::string> expected(std::begin(TOOL_OPTIONS), std::end(TOOL_OPTIONS));
    for (const Verb* verb : ListedVerbs()) {
        expected.insert(std::string(verb->name));
    }
    EXPECT_EQ(Complete({"patchtool", ""}, fs::current_path()), expected);
}

struct CompletionCase {
    const char* name;
    std::vector<std::string> words;
    std::set<std::string> offered;
};

void PrintTo(const CompletionCase& c, std::ostream* out) {
    *out << c.name;
}

class CompletesOperands : public testing::TestWithParam<CompletionCase> {};

// In a folder with the file "pa.bin" and the folder "pa.d": a folder operand is offered folders
// only, a file operand both, counted past the options and their values. Beside them the file
// "my patch.exe", the folder "Test Game" and the file "it's [*].bin": a name is offered whole,
// never split at its spaces or expanded as a pattern, also when the word is typed quoted.
const CompletionCase OPERAND_CASES[] = {
    {"VerbPrefix", {"patchtool", "pl"}, {"plan"}},
    {"PatchOperand", {"patchtool", "plan", "pa"}, {"pa.bin", "pa.d"}},
    {"FolderAfterThePatch", {"patchtool", "plan", "pa.bin", "pa"}, {"pa.d"}},
    {"FolderPastAFlag", {"patchtool", "plan", "--json", "pa.bin", "pa"}, {"pa.d"}},
    {"FolderPastAValuedOption", {"patchtool", "backup", "-o", "x.ptb", "pa.bin", "pa"}, {"pa.d"}},
    {"NothingPastTheLastOperand", {"patchtool", "plan", "pa.bin", "pa.d", "pa"}, {}},
    {"ValueOfAnOption", {"patchtool", "diff", "-o", "pa"}, {"pa.bin", "pa.d"}},
    {"BothDiffOperandsAreFolders", {"patchtool", "diff", "pa.d", "pa"}, {"pa.d"}},
    {"VerbOfHelp", {"patchtool", "help", "re"}, {"restore"}},
    {"UnknownVerb", {"patchtool", "frobnicate", "pa"}, {}},
    {"PatchWithASpace", {"patchtool", "plan", "my"}, {"my patch.exe"}},
    {"FolderWithASpace", {"patchtool", "describe", "Te"}, {"Test Game"}},
    {"ValueWithASpace", {"patchtool", "backup", "-o", "my"}, {"my patch.exe"}},
    {"TypedWithABackslash", {"patchtool", "plan", "my\\ p"}, {"my patch.exe"}},
    {"TypedInDoubleQuotes", {"patchtool", "plan", "\"my p"}, {"my patch.exe"}},
    {"TypedInSingleQuotes", {"patchtool", "plan", "'my p"}, {"my patch.exe"}},
    {"QuoteAndPatternInAName", {"patchtool", "list", "it"}, {"it's [*].bin"}},
    {"QuotedQuoteInAName", {"patchtool", "list", "it\\'s"}, {"it's [*].bin"}},
};

TEST_P(CompletesOperands, ByTheirKind) {
    testsupport::CScratchDirectory directory;
    testsupport::WriteFileBytes(directory / "pa.bin", {1});
    fs::create_directory(directory / "pa.d");
    testsupport::WriteFileBytes(directory / "my patch.exe", {1});
    fs::create_directory(directory / "Test Game");
    testsupport::WriteFileBytes(directory / "it's [*].bin", {1});
    EXPECT_EQ(Complete(GetParam().words, directory.Path()), GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(Documents, CompletesOperands, testing::ValuesIn(OPERAND_CASES),
                         [](const testing::TestParamInfo<CompletionCase>& param) {
                             return param.param.name;
                         });

} // namespace
