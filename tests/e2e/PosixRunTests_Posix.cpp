// Runs of the real patcher in conditions that a POSIX system can set up: an own path that holds a
// backslash, archive files that are devices, closed standard descriptors, a file-size limit, and a
// data file whose size and position cannot be told.

#include "tests/e2e/PatchDirectory.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using e2e::CPatchDirectory;
using e2e::ExpectPrinted;
using e2e::Snapshot;
using testsupport::Bytes;

const std::string NO_ARCHIVE = "Can't open DATA1.RKV\n";

// Entry 3 grows out of its slot and moves to the end of the data file; entry 7 keeps its slot and
// its length, so its record is not rewritten.
Bytes MovingAndInPlaceContainer(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    writer.AddPayload(3, e2e::SeededBytes(100, 0xA3));
    writer.AddPayload(7, e2e::SeededBytes(40, 0xA7));
    return writer.Finish();
}

void InstallPatcherAt(const fs::path& patcher, std::uint32_t entry) {
    testsupport::CopyFile(e2e::PatcherPath(), patcher);
    CContainerWriter writer(fs::file_size(patcher));
    writer.AddPayload(entry, e2e::SeededBytes(40, 0x5C));
    testsupport::AppendFileBytes(patcher, writer.Finish());
}

// The system's path of the patcher is used as it is: "a\b/patcher" is not "a/b/patcher".
TEST(PosixRun, OwnPathWithBackslashIsReadAsGiven) {
    const testsupport::CScratchDirectory directory;
    const fs::path own = directory / "a\\b";
    fs::create_directories(own);
    fs::create_directories(directory / "a" / "b");
    InstallPatcherAt(own / "patcher", 3);
    InstallPatcherAt(directory / "a" / "b" / "patcher", 9);
    e2e::WriteSmallArchive(own);

    ExpectPrinted(testsupport::RunProcess(own / "patcher", own, "\n"),
                  "Processing patch 3\nDone\nSuccess!\n");
}

// A device takes every byte and keeps none: as the data file it must be refused, not written.
TEST(PosixRun, DataFileThatIsADeviceIsRefused) {
    CPatchDirectory patch;
    patch.InstallPatcher(MovingAndInPlaceContainer);
    const fs::path directory = patch.Directory().Path();
    e2e::WriteSmallArchive(directory);
    fs::remove(directory / "DATA1.RKV");
    fs::create_symlink("/dev/zero", directory / "DATA1.RKV");
    const Bytes index = testsupport::ReadFileBytes(directory / "DATA0.RKV");

    ExpectPrinted(patch.Run(), NO_ARCHIVE);
    EXPECT_EQ(testsupport::ReadFileBytes(directory / "DATA0.RKV"), index);
}

// Enough records that the run's text fills the output buffer several times over while the archive
// is open.
Bytes ManyRecordsContainer(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    for (std::uint32_t entry = 0; entry < 400; ++entry) {
        writer.AddPayload(entry, e2e::SeededBytes(40, static_cast<std::uint8_t>(0x40 + entry)));
    }
    return writer.Finish();
}

// Started with standard input and output closed, the run prints nowhere and leaves the archive as
// a normal run does: no console text lands in its files.
TEST(PosixRun, ClosedInputAndOutputLeaveTheArchiveOfANormalRun) {
    CPatchDirectory normal;
    normal.InstallPatcher(ManyRecordsContainer);
    e2e::WriteSmallArchive(normal.Directory().Path());
    const testsupport::ProcessResult normalRun = normal.Run();
    ASSERT_EQ(normalRun.exitCode, 0);
    ASSERT_NE(normalRun.standardOutput.find("Success!"), std::string::npos);

    CPatchDirectory closed;
    closed.InstallPatcher(ManyRecordsContainer);
    e2e::WriteSmallArchive(closed.Directory().Path());
    testsupport::PosixStart start;
    start.inputAndOutputClosed = true;
    const testsupport::ProcessResult result =
        testsupport::RunProcess(closed.Directory() / "patcher", closed.Directory().Path(), "", start);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(Snapshot(closed.Directory().Path()) == Snapshot(normal.Directory().Path()));
}

// A write that the file-size limit cuts short fails its record, and the run goes on to the next.
TEST(PosixRun, WriteCutShortByFileSizeLimitFailsItsRecord) {
    CPatchDirectory patch;
    patch.InstallPatcher(MovingAndInPlaceContainer);
    const fs::path directory = patch.Directory().Path();
    e2e::WriteSmallArchive(directory);
    const std::uint64_t dataSize = fs::file_size(directory / "DATA1.RKV");

    testsupport::PosixStart start;
    start.fileSizeLimit = dataSize + 10; // room for 10 bytes of the moving payload
    const testsupport::ProcessResult result =
        testsupport::RunProcess(directory / "patcher", directory, "\n", start);
    ExpectPrinted(result, "Processing patch 3\nFailed\nProcessing patch 7\nDone\nPatches failed: 1\n");
    EXPECT_EQ(fs::file_size(directory / "DATA1.RKV"), dataSize + 10);
}

// When neither the data file's size nor its position can be told, both read as 0: that must not
// pass for an empty file, or the moved payload would be recorded at offset 0, over entry 0.
TEST(PosixRun, DataFileWhoseEndCannotBeToldFailsTheAppend) {
    CPatchDirectory patch;
    patch.InstallPatcher(MovingAndInPlaceContainer);
    const fs::path directory = patch.Directory().Path();
    e2e::WriteSmallArchive(directory);
    const Bytes index = testsupport::ReadFileBytes(directory / "DATA0.RKV");

    testsupport::PosixStart start;
    start.preload = DATA_FILE_QUERY_FAULTS;
    const testsupport::ProcessResult result =
        testsupport::RunProcess(directory / "patcher", directory, "\n", start);
    ExpectPrinted(result, "Processing patch 3\nFailed\nProcessing patch 7\nDone\nPatches failed: 1\n");
    EXPECT_EQ(testsupport::ReadFileBytes(directory / "DATA0.RKV"), index);
}

} // namespace
