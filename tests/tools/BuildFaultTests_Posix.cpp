// Builds that stop part-way on POSIX: a write that really falls short under the kernel's file-size
// limit, and an interruption by a real SIGINT while the patch is written. Neither leaves the patch
// or its temporary file.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"

#include "NativeFileSystem.h"
#include "filesystem/AbstractFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardError,
              "patchtool: cannot write 'out': " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(tooltest::Listing(scratch.Path()), std::vector<std::string>{"big.bin"});
}

// A file whose second write first sends the process SIGINT, as a user pressing Ctrl-C then would.
class CInterruptingFile : public CAbstractFile64 {
public:
    explicit CInterruptingFile(std::unique_ptr<CAbstractFile> wrapped) : inner(std::move(wrapped)) {}
    std::uint32_t Read(void* buffer, std::uint32_t size) override { return inner->Read(buffer, size); }
    std::uint32_t Write(const void* buffer, std::uint32_t size) override {
        if (++writes == 2) {
            kill(getpid(), SIGINT);
        }
        return inner->Write(buffer, size);
    }
    bool Seek64(std::int64_t position) override { return inner->Seek64(position); }
    bool Skip64(std::int64_t distance) override { return inner->Skip64(distance); }
    bool SeekFromEnd64(std::int64_t distance) override { return inner->SeekFromEnd64(distance); }
    std::int64_t Tell64() override { return inner->Tell64(); }
    std::int64_t GetSize64() override { return inner->GetSize64(); }
    bool SetSize64(std::int64_t size) override { return inner->SetSize64(size); }
    bool TryLock() override { return inner->TryLock(); }

private:
    std::unique_ptr<CAbstractFile> inner;
    int writes = 0;
};

class CInterruptingFileSystem : public CNativeFileSystem {
public:
    std::unique_ptr<CAbstractFile> OpenFile(const wchar_t* path, std::uint32_t flags) override {
        auto file = CNativeFileSystem::OpenFile(path, flags);
        if (!file || (flags & FILE_MODE_ACCESS_MASK) == FILE_MODE_READ) {
            return file;
        }
        return std::make_unique<CInterruptingFile>(std::move(file));
    }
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

} // namespace
