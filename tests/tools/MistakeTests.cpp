// Mistakes an author makes at the command line: operands swapped or of the wrong kind are usage
// errors that say the order, judged before any work; --quiet leaves nothing but errors.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/JsonOutput.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tooltest::Arg;
using tooltest::RunTool;

// A sample archive with its patch and a backup of what the patch changes, made by patchtool once
// for every test here.
std::unique_ptr<testsupport::CScratchDirectory> scratch;

std::string Game() {
    return Arg(*scratch / "game");
}
std::string Modified() {
    return Arg(*scratch / "game" / "modified");
}
std::string Patch() {
    return Arg(*scratch / "patch");
}
std::string Backup() {
    return Arg(*scratch / "saved.ptb");
}
std::string ScratchPath(const std::string& name) {
    return Arg(*scratch / name);
}

class Authoring : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = std::make_unique<testsupport::CScratchDirectory>();
        ASSERT_EQ(RunTool({"sample", Game()}).status, 0);
        ASSERT_EQ(
            RunTool({"build", "-o", Patch(), "--list", Arg(*scratch / "game" / "payloads" / "list.txt")})
                .status,
            0);
        ASSERT_EQ(RunTool({"backup", Patch(), Game(), "-o", Backup()}).status, 0);
    }
    static void TearDownTestSuite() { scratch.reset(); }
};

std::string Quoted(const std::string& argument) {
    return "'" + argument + "'";
}

struct KindCase {
    const char* name;
    std::vector<std::string> (*arguments)();
    std::string (*wrong)(); // the operand the message names
    std::string problem;    // what the message says after it, the synopsis and hint aside
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

class WrongOperand : public Authoring, public testing::WithParamInterface<KindCase> {};

const KindCase KIND_CASES[] = {
    {"PlanSwapped",
     [] {
         return std::vector<std::string>{"plan", Game(), Patch()};
     },
     Game, "is a folder; expected PATCH DIR (the patch first)"},
    {"PlanOfAFileForTheFolder",
     [] {
         return std::vector<std::string>{"plan", Patch(), Patch()};
     },
     Patch, "is a file; expected PATCH DIR (the patch first)"},
    {"VerifySwapped",
     [] {
         return std::vector<std::string>{"verify", "--json", Game(), Patch()};
     },
     Game, "is a folder; expected PATCH DIR (the patch first)"},
    {"BackupOfABackup",
     [] {
         return std::vector<std::string>{"backup", Backup(), Game()};
     },
     Backup, "is a backup, not a patch; expected PATCH DIR (the patch first)"},
    {"RestoreSwapped",
     [] {
         return std::vector<std::string>{"restore", Game(), Backup()};
     },
     Game, "is a folder; expected FILE DIR (the backup first)"},
    {"RestoreOfAPatch",
     [] {
         return std::vector<std::string>{"restore", Patch(), Game()};
     },
     Patch, "is a patch, not a backup; expected FILE DIR (the backup first)"},
    {"ListOfAFolder",
     [] {
         return std::vector<std::string>{"list", Game()};
     },
     Game, "is a folder; expected PATCH (a patch or a backup)"},
    {"DescribeOfAPatch",
     [] {
         return std::vector<std::string>{"describe", Patch()};
     },
     Patch, "is a file; expected DIR (the archive folder)"},
    {"DiffOfAPatch",
     [] {
         return std::vector<std::string>{"diff", Game(), Patch(), "-o", ScratchPath("never")};
     },
     Patch, "is a file; expected ORIGINAL MODIFIED (the original folder, then the modified folder)"},
    {"SampleIntoAFile",
     [] {
         return std::vector<std::string>{"sample", Patch()};
     },
     Patch, "is a file; expected DIR (the folder to make)"},
};

// The message names the operand and the order, shows the synopsis, and nothing is written.
TEST_P(WrongOperand, IsAUsageErrorThatSaysTheOrder) {
    const KindCase& c = GetParam();
    const std::vector<std::string> arguments = c.arguments();
    const std::string verb = arguments[0];
    const auto before = tooltest::Listing(scratch->Path());
    const auto result = RunTool(arguments);
    EXPECT_EQ(result.status, 2);
    if (std::find(arguments.begin(), arguments.end(), "--json") == arguments.end()) {
        EXPECT_EQ(result.out, "");
    } else {
        // Asked for JSON, the usage error is a document too.
        EXPECT_EQ(tooltest::ParsedJson(result.out)["error"]["kind"], "usage") << result.out;
    }
    const std::string usage = "Usage: patchtool " + verb + " ";
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "patchtool " + verb + ": " + Quoted(c.wrong()) + " " + c.problem + "\n");
    EXPECT_NE(result.err.find("\n" + usage), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\nTry 'patchtool " + verb + " --help'.\n"), std::string::npos) << result.err;
    EXPECT_EQ(tooltest::Listing(scratch->Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Operands, WrongOperand, testing::ValuesIn(KIND_CASES),
                         [](const testing::TestParamInfo<KindCase>& param) { return param.param.name; });

// The same operands in the right order, and a name that leads nowhere, are not judged as kinds:
// the verb runs, or reports the missing file with the system's reason.
TEST_F(Authoring, RightOrderRunsAndAMissingOperandIsTheVerbsToReport) {
    EXPECT_EQ(RunTool({"plan", Patch(), Game()}).status, 0);
    EXPECT_EQ(RunTool({"list", Backup()}).status, 0);
    EXPECT_EQ(RunTool({"restore", Backup(), Game(), "--dry-run"}).status, 0);
    const auto missing = RunTool({"plan", ScratchPath("nothing"), Game()});
    EXPECT_EQ(missing.status, EXIT_FAILED);
    EXPECT_NE(missing.err.find("'" + ScratchPath("nothing") + "'"), std::string::npos) << missing.err;
}

struct QuietCase {
    const char* name;
    std::vector<std::string> (*arguments)();
    bool json; // a JSON document was asked for, and still comes
};

void PrintTo(const QuietCase& c, std::ostream* out) {
    *out << c.name;
}

class Quiet : public Authoring, public testing::WithParamInterface<QuietCase> {};

const QuietCase QUIET_CASES[] = {
    {"Sample",
     [] {
         return std::vector<std::string>{"sample", ScratchPath("other"), "--force"};
     },
     false},
    {"BuildWithAWarning",
     [] {
         return std::vector<std::string>{"build",   "-o",           ScratchPath("twice"),
                                         "--force", "3=" + Patch(), "3=" + Patch()};
     },
     false},
    {"Diff",
     [] { return std::vector<std::string>{"diff", Game(), Modified(), "-o", ScratchPath("d"), "--force"}; },
     false},
    {"List",
     [] {
         return std::vector<std::string>{"list", Patch()};
     },
     false},
    {"ListJson",
     [] {
         return std::vector<std::string>{"list", Patch(), "--json"};
     },
     true},
    {"Describe",
     [] {
         return std::vector<std::string>{"describe", Game()};
     },
     false},
    {"Plan",
     [] {
         return std::vector<std::string>{"plan", Patch(), Game()};
     },
     false},
    {"Verify",
     [] {
         return std::vector<std::string>{"verify", Patch(), Game()};
     },
     false},
    {"RestoreDryRun",
     [] {
         return std::vector<std::string>{"restore", Backup(), Game(), "--dry-run"};
     },
     false},
    {"HelpList", [] { return std::vector<std::string>{"help"}; }, false},
};

// Quiet or not, the status is the same; quiet, standard error stays empty where the run had
// warnings, and the results go unsaid unless JSON was asked for.
TEST_P(Quiet, LeavesTheStatusAndOnlyErrors) {
    const QuietCase& c = GetParam();
    std::vector<std::string> arguments = c.arguments();
    const auto loud = RunTool(arguments);
    arguments.insert(arguments.begin() + 1, "-q");
    const auto quiet = RunTool(arguments);
    EXPECT_EQ(quiet.status, loud.status);
    EXPECT_NE(loud.out, "");
    EXPECT_EQ(quiet.err, loud.status == 0 ? "" : quiet.err);
    EXPECT_EQ(quiet.out, c.json ? loud.out : "");
}

INSTANTIATE_TEST_SUITE_P(Verbs, Quiet, testing::ValuesIn(QUIET_CASES),
                         [](const testing::TestParamInfo<QuietCase>& param) { return param.param.name; });

// A warning is what --quiet leaves out; an error it keeps, word for word.
TEST_F(Authoring, QuietKeepsErrorsAndDropsWarnings) {
    const std::vector<std::string> twice = {"build",   "-o",           ScratchPath("w"),
                                            "--force", "3=" + Patch(), "3=" + Patch()};
    EXPECT_NE(RunTool(twice).err.find("warning: entry 3 is given twice"), std::string::npos);
    const auto loud = RunTool({"list", ScratchPath("missing")});
    const auto quiet = RunTool({"list", "--quiet", ScratchPath("missing")});
    EXPECT_EQ(loud.status, EXIT_FAILED);
    EXPECT_EQ(quiet.status, EXIT_FAILED);
    EXPECT_NE(loud.err, "");
    EXPECT_EQ(quiet.err, loud.err);
}

// On a terminal the progress line is drawn, unless --quiet.
TEST_F(Authoring, QuietDrawsNoProgressLine) {
    const std::vector<std::string> diff = {"diff", Game(), Modified(), "-o", ScratchPath("p"), "--force"};
    EXPECT_NE(tooltest::RunToolOnTerminal(diff).err, "");
    std::vector<std::string> quiet = diff;
    quiet.push_back("-q");
    const auto result = tooltest::RunToolOnTerminal(quiet);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

} // namespace
