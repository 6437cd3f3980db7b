// A build whose write really falls short, under the kernel's file-size limit: it fails with the
// system's reason and leaves neither the patch nor its temporary file.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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

} // namespace
