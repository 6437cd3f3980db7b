// The patcher reads its container from its own executable file; when that file cannot be opened it
// says so and still ends with the prompt and status 0.

#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(OwnExecutable, ThatCannotBeOpenedIsReported) {
    const testsupport::CScratchDirectory directory;
    const std::filesystem::path patcher = directory / testsupport::ExecutableFileName("patcher");
    testsupport::CopyFile(testsupport::OwnExecutableDirectory() / testsupport::ExecutableFileName("patcher"),
                          patcher);
    CContainerWriter writer(std::filesystem::file_size(patcher));
    writer.AddPayload(3, testsupport::Bytes(40, 0x5A));
    testsupport::AppendFileBytes(patcher, writer.Finish());

    const testsupport::ProcessResult result =
        testsupport::RunProcess(patcher, directory.Path(), "\n", testsupport::OwnFile::Unreachable);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.standardOutput,
              testsupport::ConsoleText("Can't open patch data\n") + "Press Any Key...");
    EXPECT_EQ(result.exitCode, 0);
}

} // namespace
