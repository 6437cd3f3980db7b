// Outputs that stop part-way on POSIX: a write that really falls short under the kernel's file-size
// limit, and a build or backup interrupted by a real SIGINT or SIGTERM while it writes, neither of
// which leaves the output or its temporary file; and one killed outright (SIGKILL), whose temporary
// the next run for the same output removes once its process is gone, and only then.

#include "tests/support/ForwardingFile.h"
#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"

#include "NativeFileSystem.h"
#include "filesystem/AbstractFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <ostream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(BuildFault, WriteCutShortLeavesNoOutput) {
    testsupport::CScratchDirectory scratch;
    testsupport::WriteFileBytes(scratch / "big.bin", testsupport::Bytes(3 << 20, 0x5A));
    testsupport::PosixStart start;
    start.fileSizeLimit = std::filesystem::file_size(tooltest::PatcherPath()) + (1 << 20);
    const auto run = testsupport::RunProcess(tooltest::PatchtoolPath(), {"build", "-o", "out", "3=big.bin"},
                                             scratch.Path(), "", start);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, EXIT_FAILED);
    EXPECT_EQ(run.standardError,
              "patchtool: cannot write 'out': " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(tooltest::Listing(scratch.Path()), std::vector<std::string>{"big.bin"});
}

// A file whose second write first sends the process `signal`, as a user pressing Ctrl-C, a request
// to end the program or a kill then would.
class CInterruptingFile : public testsupport::CForwardingFile {
public:
    CInterruptingFile(std::unique_ptr<CAbstractFile> wrapped, int sent)
        : CForwardingFile(std::move(wrapped)), signal(sent) {}
    ErrorOr<void> Write(const void* buffer, std::uint32_t size) override {
        if (++writes == 2) {
            kill(getpid(), signal);
        }
        return CForwardingFile::Write(buffer, size);
    }

private:
    int signal;
    int writes = 0;
};

// Sends the signal from the second write into an output's temporary file.
class CInterruptingFileSystem : public CNativeFileSystem {
public:
    explicit CInterruptingFileSystem(int sent = SIGINT) : signal(sent) {}
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) override {
        auto file = CNativeFileSystem::OpenFile(path, flags);
        if (!file || (flags & FILE_MODE_NEW) == 0) {
            return file;
        }
        return std::unique_ptr<CAbstractFile>(std::make_unique<CInterruptingFile>(std::move(*file), signal));
    }

private:
    int signal;
};

TEST(BuildFault, InterruptionRemovesTheUnfinishedPatchThenEndsTheProgram) {
    testsupport::CScratchDirectory scratch;
    testsupport::WriteFileBytes(scratch / "big.bin", testsupport::Bytes(5 << 20, 0x5A));
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        CInterruptingFileSystem fileSystem;
        const auto result = tooltest::RunTool(fileSystem, {"build", "-o", tooltest::Arg(scratch / "out"),
                                                           "3=" + tooltest::Arg(scratch / "big.bin")});
        // Reached only if the interruption was lost: the status tells the test what happened.
        _exit(result.status == 1 && result.err.find("interrupted") != std::string::npos ? 20 : 21);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(tooltest::Listing(scratch.Path()), std::vector<std::string>{"big.bin"});
}

// A verb that writes an output, set up in a scratch folder: its arguments with the output named.
struct OutputVerb {
    const char* name;
    std::function<std::vector<std::string>(const testsupport::CScratchDirectory&)> setUp;
    const char* output; // its name in the scratch folder
};

void PrintTo(const OutputVerb& c, std::ostream* out) {
    *out << c.name;
}

const OutputVerb OUTPUT_VERBS[] = {
    {"Build",
     [](const testsupport::CScratchDirectory& scratch) {
         testsupport::WriteFileBytes(scratch / "big.bin", testsupport::Bytes(5 << 20, 0x5A));
         return std::vector<std::string>{"build", "-o", tooltest::Arg(scratch / "out"),
                                         "3=" + tooltest::Arg(scratch / "big.bin")};
     },
     "out"},
    {"Backup",
     [](const testsupport::CScratchDirectory& scratch) {
         const std::string game = tooltest::Arg(scratch / "game");
         EXPECT_EQ(tooltest::RunTool({"sample", game}).status, 0);
         EXPECT_EQ(tooltest::RunTool({"build", "-o", tooltest::Arg(scratch / "patch"), "--list",
                                      game + "/payloads/list.txt"})
                       .status,
                   0);
         return std::vector<std::string>{"backup", tooltest::Arg(scratch / "patch"), game, "-o",
                                         tooltest::Arg(scratch / "out")};
     },
     "out"},
};

// Runs the verb in a child process whose output's temporary gets `signal` at its second write;
// gives the child's process number once it has died of the signal (or stopped, for SIGSTOP).
pid_t RunUntilSignal(const std::vector<std::string>& arguments, int signal) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        CInterruptingFileSystem fileSystem(signal);
        const auto result = tooltest::RunTool(fileSystem, arguments);
        _exit(result.status == 1 ? 20 : 21); // reached only if the signal was lost
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, signal == SIGSTOP ? WUNTRACED : 0), child);
    if (signal == SIGSTOP) {
        EXPECT_TRUE(WIFSTOPPED(status));
    } else {
        EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
    return child;
}

// The temporaries beside `output` in its folder.
std::vector<std::string> Temporaries(const std::filesystem::path& folder, const std::string& output) {
    std::vector<std::string> found;
    for (const std::string& name : tooltest::Listing(folder)) {
        if (name.rfind("." + output + ".", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

class KilledOutput : public ::testing::TestWithParam<OutputVerb> {};

TEST_P(KilledOutput, TerminationRemovesTheTemporaryThenEndsTheProgram) {
    testsupport::CScratchDirectory scratch;
    const auto arguments = GetParam().setUp(scratch);
    const std::vector<std::string> before = tooltest::Listing(scratch.Path());
    RunUntilSignal(arguments, SIGTERM);
    EXPECT_EQ(tooltest::Listing(scratch.Path()), before);
}

TEST_P(KilledOutput, TheNextRunRemovesTheTemporaryOfAKilledOneAndSaysSo) {
    testsupport::CScratchDirectory scratch;
    const auto arguments = GetParam().setUp(scratch);
    const pid_t killed = RunUntilSignal(arguments, SIGKILL);
    const auto left = Temporaries(scratch.Path(), GetParam().output);
    ASSERT_EQ(left.size(), 1u);
    // It says what it is and whose it was.
    EXPECT_TRUE(std::regex_match(
        left[0], std::regex("\\.out\\.patchtool-" + std::to_string(killed) + "-[0-9a-f]{16}\\.tmp")))
        << left[0];

    const auto next = tooltest::RunTool(arguments);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "patchtool: removed " + tooltest::Arg(scratch / left[0]).insert(0, "'") +
                            "', left by an earlier run (process " + std::to_string(killed) +
                            ") that ended before it finished\n");
    EXPECT_EQ(Temporaries(scratch.Path(), GetParam().output), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch / GetParam().output));
}

// A stopped build stands for one still running (a stopped backup would hold the archive, which
// makes the next backup refuse anyway).
TEST(KilledOutputBuild, TheTemporaryOfARunThatLivesIsLeftAlone) {
    testsupport::CScratchDirectory scratch;
    const OutputVerb& build = OUTPUT_VERBS[0];
    const auto arguments = build.setUp(scratch);
    const pid_t stopped = RunUntilSignal(arguments, SIGSTOP);
    const auto left = Temporaries(scratch.Path(), build.output);
    ASSERT_EQ(left.size(), 1u);

    const auto next = tooltest::RunTool(arguments);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(Temporaries(scratch.Path(), build.output), left);

    kill(stopped, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(stopped, &status, 0), stopped);
}

INSTANTIATE_TEST_SUITE_P(Verbs, KilledOutput, ::testing::ValuesIn(OUTPUT_VERBS),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
