// Standard output on a full disk (/dev/full): every verb, help and version fail with one message
// on standard error and status 2 instead of reporting success for output that never arrived.

#include "tests/tools/EveryVerbLines.h"
#include "tests/tools/PrintVerb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tooltest;

// Runs the real patchtool with standard output (or error) on /dev/full, as a shell redirects it.
testsupport::ProcessResult RunOnFullDisk(const std::vector<std::string>& arguments, const char* redirect,
                                         const fs::path& directory) {
    std::vector<std::string> line{"-c", std::string("exec \"$0\" \"$@\" ") + redirect, Arg(PatchtoolPath())};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return testsupport::RunProcess(PATCHTOOL_BASH, line, directory);
}

class FullOutput : public testing::TestWithParam<VerbLine> {
protected:
    static void SetUpTestSuite() { set = new CVerbSet(); }
    static void TearDownTestSuite() {
        delete set;
        set = nullptr;
    }
    static CVerbSet* set;
};
CVerbSet* FullOutput::set = nullptr;

const std::string NO_SPACE =
    "patchtool: cannot write to standard output: " + std::string(std::strerror(ENOSPC)) + "\n";

TEST_P(FullOutput, FailsWithTheReasonOnStandardError) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::vector<std::string> arguments = GetParam().arguments(*set);
        if (json) {
            arguments.push_back("--json");
        }
        const testsupport::ProcessResult run = RunOnFullDisk(arguments, ">/dev/full", set->scratch.Path());
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, EXIT_FAILED);
        EXPECT_TRUE(run.standardError.ends_with(NO_SPACE)) << run.standardError;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryVerb, FullOutput, testing::ValuesIn(EveryVerbLine()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A message that cannot be written is no success either: the status says what the words could not.
TEST(FullErrorOutput, FailsTheRunThatHadSomethingToSay) {
    testsupport::CScratchDirectory scratch;
    testsupport::WriteFileBytes(scratch / "p.bin", Pattern(10, 1));
    // Succeeds, with a warning that entry 3 is given twice.
    const auto warned =
        RunOnFullDisk({"build", "-o", "out", "3=p.bin", "3=p.bin"}, "2>/dev/full", scratch.Path());
    EXPECT_EQ(warned.exitCode, EXIT_FAILED);
    const auto usage = RunOnFullDisk({"list"}, "2>/dev/full", scratch.Path());
    EXPECT_EQ(usage.exitCode, EXIT_USAGE);
    const auto quiet = RunOnFullDisk({"--version"}, "2>/dev/full", scratch.Path());
    EXPECT_EQ(quiet.exitCode, EXIT_OK) << "nothing was written to standard error";
}

} // namespace
