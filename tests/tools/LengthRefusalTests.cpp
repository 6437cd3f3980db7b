// A file system that writes every byte but refuses to set a file's length (FAT through FUSE answers
// ftruncate with EPERM): what failed is said as it is, with the file and the system's reason.

#include "tests/support/ForwardingFile.h"
#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/text/TextFormat.h"

#include "NativeFileSystem.h"
#include "filesystem/SystemError.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using tooltest::Arg;

// The platform's reason for the refusal, as the platform words it.
std::error_code Refusal() {
    // The portable code is stored as the system's last error and read back, so the result is what
    // a caller would find after a failed system call.
    SetLastSystemError(std::make_error_code(std::errc::operation_not_permitted));
    return LastSystemError();
}

class CFixedLengthFile : public testsupport::CForwardingFile {
public:
    using CForwardingFile::CForwardingFile;
    // Whatever size is asked for, the answer is the same refusal; every other call keeps the
    // behaviour inherited from the forwarding file.
    ErrorOr<void> SetSize64(std::int64_t) override { return Refusal(); }
};

class CFixedLengthFileSystem : public CNativeFileSystem {
public:
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) override {
        // The native open runs first, so a file that cannot be opened reports its own error and
        // not the refusal.
        ErrorOr<std::unique_ptr<CAbstractFile>> file = CNativeFileSystem::OpenFile(path, flags);
        if (!file) {
            return file.Error();
        }
        auto fixed = std::make_unique<CFixedLengthFile>(std::move(*file));
        // The wrapper is a file object of its own, so its file system and info are set here before
        // it is handed out.
        fixed->fileSystem = this;
        fixed->SetInfo(CFileInfo_Default(path));
        return std::unique_ptr<CAbstractFile>(std::move(fixed));
    }
};

// Built from the same function that SetSize64 answers with, so the expected text follows the
// platform's wording.
const std::string REASON = SystemErrorText(Refusal());

TEST(LengthRefused, SampleNamesTheLooseFileAndTheReason) {
    testsupport::CScratchDirectory scratch;
    CFixedLengthFileSystem fileSystem;
    const auto result = tooltest::RunTool(fileSystem, {"sample", Arg(scratch.Path())});
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.err, "patchtool: cannot apply the sample payload of entry 1207 to '" +
                              Arg(scratch / "modified" / "res" / "D00000.bin") + "': " + REASON + "\n");
}

TEST(LengthRefused, RestoreNamesTheFileAndSaysItCannotSetItsLength) {
    testsupport::CScratchDirectory scratch;
    const fs::path set = scratch / "set";
    const fs::path patch = scratch / testsupport::ExecutableFileName("patch");
    const fs::path backup = scratch / "set.ptb";
    // Order matters: build reads the list that sample wrote, and backup needs the built patch.
    // These runs take no refusing file system, so the refusal first appears in the restore.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"sample", Arg(set)},
          {"build", "-o", Arg(patch), "--list", Arg(set / "payloads" / "list.txt")},
          {"backup", Arg(patch), Arg(set), "-o", Arg(backup)}}) {
        const auto made = tooltest::RunTool(arguments);
        ASSERT_EQ(made.status, EXIT_OK) << arguments[0] << ": " << made.err;
    }
    ASSERT_EQ(testsupport::RunProcess(patch, {}, set, "\n").exitCode, 0);
    // Measured after the patch has run, yet expected as the length being restored: the check
    // relies on the patch leaving the index's length unchanged.
    const std::uintmax_t indexLength = fs::file_size(set / "DATA0.RKV");

    CFixedLengthFileSystem fileSystem;
    const auto result = tooltest::RunTool(fileSystem, {"restore", Arg(backup), Arg(set)});
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.err, "patchtool: '" + Arg(set / "DATA0.RKV") +
                              "' was written, but cannot set its length to " + GroupedNumber(indexLength) +
                              " bytes: " + REASON + "; the restore is incomplete: run it again\n");
}

} // namespace
