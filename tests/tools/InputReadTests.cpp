// How often plan, backup and verify read their inputs: they read each byte of an in-place payload
// once from the patch and each byte of its slot once from the data file, with checksums or
// without, and plan and verify still tell whether the slot holds the payload; verify reads a table
// of small entries through a read-ahead window, one that falls short changing nothing it says.

#include "NativeFileSystem.h"
#include "container/ChecksumBlock.h"
#include "container/ContainerReader.h"
#include "tests/faultfs/FaultFileSystem.h"
#include "tests/support/ScratchFiles.h"
#include "tests/tools/ArchiveFolder.h"
#include "tests/tools/JsonOutput.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/backup/BackupFormat.h"
#include "tools/patchtool/backup/BackupReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using archivefolder::ArchiveFolder;
using archivefolder::Filler;
using testsupport::Bytes;
using tooltest::Arg;
using tooltest::RunTool;

// Three payload pieces and a few bytes, between neighbours longer than the part of the data file
// that a backup samples at each end, so only the plan and the slot's save read the slot.
constexpr std::uint32_t SLOT = (3 << 19) + 5;
constexpr std::uint32_t NEIGHBOUR = 0x140000;

// The bytes of `file` that reads recorded by the fault file system moved from [from, from + length).
std::uint64_t BytesRead(const fs::path& file, std::uint64_t from, std::uint64_t length) {
    std::uint64_t bytes = 0;
    for (const FaultCall& call : faultfs::Calls()) {
        if (call.operation != FaultOperation::Read || fs::path(call.path).filename() != file.filename() ||
            call.position < 0) {
            continue;
        }
        const auto start = static_cast<std::uint64_t>(call.position);
        const std::uint64_t begin = std::max(start, from);
        const std::uint64_t end = std::min(start + call.moved, from + length);
        bytes += end > begin ? end - begin : 0;
    }
    return bytes;
}

// The payload's bytes were read once: the container's own checks look at a few of its last bytes
// apart, 8 at each place where a checksum block of the table's length and its padding would start.
void ExpectReadOnce(std::uint64_t bytesRead) {
    EXPECT_GE(bytesRead, SLOT);
    EXPECT_LE(bytesRead, SLOT + 64u);
}

// Where the one payload lies in `patch`.
std::uint64_t PayloadOffset(const fs::path& patch) {
    CNativeFileSystem fileSystem;
    const auto file = FileOrNull(fileSystem.OpenFile(FromNativePath(patch).c_str(), FILE_MODE_READ));
    PatchContainer container;
    if (!file || ReadContainer(*file, container) != ContainerStatus::Ready || container.RecordCount() != 1) {
        ADD_FAILURE() << "no container of one record in " << patch;
        return 0;
    }
    return container.records[0].dataOffset;
}

struct ReadCase {
    const char* name;
    bool checksums;
    bool holds; // the payload is the slot's bytes already
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class InputReads : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override {
        ArchiveFolder archive;
        archive.Append(0, Filler(NEIGHBOUR, 1)).Append(1, Filler(SLOT, 2)).Append(2, Filler(NEIGHBOUR, 3));
        archive.Write(folder.Path());
        slotAt = archive.entries[1].offset;
        dataSize = archive.data.size();
        // The last piece's last byte differs, so a comparison that stops at a difference still
        // meets every piece.
        Bytes payload = Filler(SLOT, 2);
        if (!GetParam().holds) {
            payload.back() ^= 0x20;
        }
        testsupport::WriteFileBytes(scratch / "payload", payload);
        std::vector<std::string> build = {"build",
                                          "-o",
                                          Arg(Patch()),
                                          "--patcher",
                                          Arg(tooltest::PatcherPath()),
                                          "1=" + Arg(scratch / "payload")};
        if (!GetParam().checksums) {
            build.push_back("--no-checksums");
        }
        const tooltest::ToolResult built = RunTool(build);
        ASSERT_EQ(built.status, EXIT_OK) << built.err;
        payloadAt = PayloadOffset(Patch());
    }

    fs::path Patch() const { return scratch / testsupport::ExecutableFileName("patch"); }
    fs::path Data() const { return folder / "DATA1.RKV"; }

    // Runs the verb on the fault file system, every call recorded and none failed.
    tooltest::ToolResult Recorded(const std::vector<std::string>& arguments) {
        CFaultFileSystem volume;
        faultfs::Reset();
        faultfs::StartCounting();
        tooltest::ToolResult result = RunTool(volume, arguments);
        faultfs::StopCounting();
        return result;
    }

    void TearDown() override { faultfs::Reset(); }

    testsupport::CScratchDirectory scratch;
    testsupport::CScratchDirectory folder;
    std::uint64_t slotAt = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t payloadAt = 0;
};

TEST_P(InputReads, PlanReadsThePayloadAndItsSlotOnceAndTellsWhetherItHolds) {
    const tooltest::ToolResult plan = Recorded({"plan", Arg(Patch()), Arg(folder.Path()), "--json"});
    ASSERT_EQ(plan.status, EXIT_OK) << plan.err;
    ExpectReadOnce(BytesRead(Patch(), payloadAt, SLOT));
    EXPECT_LE(BytesRead(Data(), slotAt, SLOT), SLOT);
    const tooltest::Json document = tooltest::ParsedJson(plan.out);
    ASSERT_TRUE(document.is_object()) << plan.out;
    const tooltest::Json& record = document.at("records").at(0);
    EXPECT_EQ(record.at("outcome"), "inPlace");
    EXPECT_EQ(record.at("alreadyHolds"), GetParam().holds);
}

TEST_P(InputReads, VerifyReadsThePayloadAndItsSlotOnceAndTellsWhetherItIsPresent) {
    const tooltest::ToolResult verify = Recorded({"verify", Arg(Patch()), Arg(folder.Path()), "--json"});
    ASSERT_EQ(verify.status, GetParam().holds ? EXIT_OK : EXIT_NO) << verify.err;
    ExpectReadOnce(BytesRead(Patch(), payloadAt, SLOT));
    EXPECT_LE(BytesRead(Data(), slotAt, SLOT), SLOT);
    const tooltest::Json document = tooltest::ParsedJson(verify.out);
    ASSERT_TRUE(document.is_object()) << verify.out;
    EXPECT_EQ(document.at("records").at(0).at("state"), GetParam().holds ? "present" : "differs");
}

TEST_P(InputReads, BackupReadsThePayloadAndTheDataFileOnce) {
    const tooltest::ToolResult backup =
        Recorded({"backup", Arg(Patch()), Arg(folder.Path()), "-o", Arg(scratch / "set.ptb")});
    ASSERT_EQ(backup.status, EXIT_OK) << backup.err;
    ExpectReadOnce(BytesRead(Patch(), payloadAt, SLOT));
    EXPECT_EQ(BytesRead(Data(), slotAt, SLOT), SLOT);
    EXPECT_EQ(BytesRead(Data(), 0, dataSize), dataSize + 2 * std::uint64_t{BACKUP_SAMPLE_SIZE})
        << "the sums, the slot and the two samples at the data file's ends";
    // The sums count the slot as zero without reading it.
    const Bytes before = testsupport::ReadFileBytes(Data());
    CNativeFileSystem fileSystem;
    const auto file =
        FileOrNull(fileSystem.OpenFile(FromNativePath(scratch / "set.ptb").c_str(), FILE_MODE_READ));
    BackupDescription description;
    ASSERT_TRUE(file && DescribeBackup(*file, description) && description.checksums);
    Bytes zeroed = before;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(slotAt), SLOT, std::uint8_t{0});
    const std::uint64_t regionSize = description.checksums->regionSize;
    ASSERT_EQ(description.checksums->regions.size(), (dataSize + regionSize - 1) / regionSize);
    for (std::size_t i = 0; i < description.checksums->regions.size(); ++i) {
        CChecksum sum;
        sum.Add(zeroed.data() + i * regionSize, std::min(regionSize, dataSize - i * regionSize));
        EXPECT_EQ(description.checksums->regions[i], sum.Value()) << "region " << i;
    }
    // After the run has written over the slot, restore finds the rest of the data file as the
    // backup summed it, and brings the slot back.
    ASSERT_EQ(testsupport::RunProcess(Patch(), folder.Path(), "\n").exitCode, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(Data()) == before, GetParam().holds);
    const tooltest::ToolResult restored = RunTool({"restore", Arg(scratch / "set.ptb"), Arg(folder.Path())});
    EXPECT_EQ(restored.status, EXIT_OK) << restored.err;
    EXPECT_TRUE(testsupport::ReadFileBytes(Data()) == before);
}

INSTANTIATE_TEST_SUITE_P(Patches, InputReads,
                         ::testing::Values(ReadCase{"PlainDiffers", false, false},
                                           ReadCase{"PlainHolds", false, true},
                                           ReadCase{"ChecksummedDiffers", true, false},
                                           ReadCase{"ChecksummedHolds", true, true}),
                         [](const ::testing::TestParamInfo<ReadCase>& param) { return param.param.name; });

// 64 entries of 32 bytes back to back and a patch of all 64 with one payload changed: verify reads
// the data file for them in one read ahead; a read ahead that fails is read again exactly, and
// verify says what it says without the fault.
TEST(VerifyReads, SmallEntriesThroughAReadAheadWindow) {
    constexpr std::uint32_t ENTRIES = 64;
    testsupport::CScratchDirectory scratch;
    testsupport::CScratchDirectory folder;
    ArchiveFolder archive;
    std::vector<std::string> build = {"build", "-o", Arg(scratch / "patch"), "--patcher",
                                      Arg(tooltest::PatcherPath())};
    for (std::uint32_t i = 0; i < ENTRIES; ++i) {
        Bytes bytes = Filler(32, static_cast<std::uint8_t>(i));
        archive.Append(i, bytes);
        if (i == 10) {
            bytes[5] ^= 0x20;
        }
        const fs::path file = scratch / ("payload" + std::to_string(i));
        testsupport::WriteFileBytes(file, bytes);
        build.push_back(std::to_string(i) + "=" + Arg(file));
    }
    archive.Write(folder.Path());
    ASSERT_EQ(RunTool(build).status, EXIT_OK);
    const std::vector<std::string> verify = {"verify", Arg(scratch / "patch"), Arg(folder.Path())};
    const tooltest::ToolResult clean = RunTool(verify);
    ASSERT_EQ(clean.status, EXIT_NO) << clean.err;
    EXPECT_NE(clean.out.find("not present"), std::string::npos) << clean.out;

    CFaultFileSystem volume;
    faultfs::Reset();
    faultfs::StartCounting();
    EXPECT_EQ(RunTool(volume, verify).out, clean.out);
    std::uint64_t dataReads = 0;
    std::uint64_t firstDataRead = 0;
    for (std::size_t i = 0; i < faultfs::Calls().size(); ++i) {
        const FaultCall& call = faultfs::Calls()[i];
        if (call.operation == FaultOperation::Read && fs::path(call.path).filename() == "DATA1.RKV") {
            firstDataRead = dataReads++ == 0 ? i + 1 : firstDataRead;
        }
    }
    EXPECT_EQ(dataReads, 1u);
    ASSERT_NE(firstDataRead, 0u);

    faultfs::Reset();
    faultfs::FailAt(firstDataRead);
    faultfs::StartCounting();
    const tooltest::ToolResult faulted = RunTool(volume, verify);
    EXPECT_EQ(faultfs::FaultsInjected(), 1u);
    faultfs::Reset();
    EXPECT_EQ(faulted.status, clean.status) << faulted.err;
    EXPECT_EQ(faulted.out, clean.out);
}

} // namespace
