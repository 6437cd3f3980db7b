// Runs the real patcher on archives laid out byte by byte and compares every byte of the index, the
// data file and the loose resource files afterwards with what each scenario states by hand: the
// writes into the data file in the order the run makes them, the index records it rewrites, and the
// header fields of every loose file it writes.

#include "tests/e2e/PatchDirectory.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;

constexpr std::uint32_t SHORT_INDEX = 1207;
constexpr std::uint32_t LONG_INDEX = 1366;
constexpr std::size_t RECORD_SIZE = 32;

constexpr std::uint32_t LOOSE_MAGIC = 0x0231707A;
constexpr std::uint32_t LOOSE_CHUNK_SIZE = 0x40000;
constexpr std::size_t LOOSE_HEADER_SIZE = 2048;
constexpr std::size_t LOOSE_CHUNK_SLOTS = 508;

const std::string NO_ARCHIVE = "Can't open DATA1.RKV\n";

// Bytes that are never zero, so zero fill written over them shows, and that differ with the seed.
Bytes Filler(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 7) % 255);
    }
    return bytes;
}

void PutLittleEndian(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

struct IndexRecord {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t storedSize;
    std::uint64_t packing;
};

struct NumberedRecord {
    std::uint32_t entry;
    IndexRecord record;
};

void PutRecord(Bytes& index, const NumberedRecord& numbered) {
    const std::size_t at = numbered.entry * RECORD_SIZE;
    PutLittleEndian(index, at, numbered.record.offset, 8);
    PutLittleEndian(index, at + 8, numbered.record.size, 8);
    PutLittleEndian(index, at + 16, numbered.record.storedSize, 8);
    PutLittleEndian(index, at + 24, numbered.record.packing, 8);
}

struct IndexFile {
    std::uint32_t recordCount;           // 0: there is no index file
    std::vector<NumberedRecord> records; // every other record is all zero
    Bytes tail = {};                     // bytes behind the last record, making the index malformed
};

Bytes IndexBytes(const IndexFile& index, const std::vector<NumberedRecord>& rewritten) {
    Bytes bytes(index.recordCount * RECORD_SIZE);
    for (const NumberedRecord& record : index.records) {
        PutRecord(bytes, record);
    }
    for (const NumberedRecord& record : rewritten) {
        PutRecord(bytes, record);
    }
    bytes.insert(bytes.end(), index.tail.begin(), index.tail.end());
    return bytes;
}

struct Patch {
    std::uint32_t entry;
    Bytes payload;
};

// A payload written into the data file at `offset`, followed by `fill` zero bytes.
struct DataWrite {
    std::uint64_t offset;
    Bytes payload;
    std::uint32_t fill;
};

// A loose resource file as the run must have written it.
struct LooseContents {
    std::uint32_t totalSize;
    std::uint32_t chunkCount;
    std::vector<std::uint32_t> chunkTable; // the slots below chunkCount; the rest are zero
    Bytes payload;
    std::size_t fileSize;
};

struct LooseFile {
    const char* name;
    Bytes before;
    std::optional<LooseContents> after = std::nullopt; // none: the file is left as it was
};

Bytes LooseFileBytes(const LooseContents& contents) {
    Bytes bytes(LOOSE_HEADER_SIZE);
    PutLittleEndian(bytes, 0, LOOSE_MAGIC, 4);
    PutLittleEndian(bytes, 4, contents.totalSize, 4);
    PutLittleEndian(bytes, 8, LOOSE_CHUNK_SIZE, 4);
    PutLittleEndian(bytes, 12, contents.chunkCount, 4);
    for (std::size_t i = 0; i < contents.chunkTable.size(); ++i) {
        PutLittleEndian(bytes, 16 + 4 * i, contents.chunkTable[i], 4);
    }
    bytes.insert(bytes.end(), contents.payload.begin(), contents.payload.end());
    bytes.resize(contents.fileSize, 0);
    return bytes;
}

struct Scenario {
    const char* name;
    IndexFile index;
    std::optional<Bytes> data; // none: there is no data file
    // Loose files under "res"; without any, there is no "res" directory at all.
    std::vector<LooseFile> looseFiles = {};
    std::vector<Patch> patches;             // the container's records, in order
    std::string printed;                    // everything before the closing prompt
    std::vector<DataWrite> dataWrites = {}; // in the order the run makes them
    std::uint64_t dataSize;                 // the data file's final length
    std::vector<NumberedRecord> rewrittenRecords = {};
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

const std::vector<Scenario> SCENARIOS = {
    // Entries of 100 bytes have 128-byte slots. The data file's length is no multiple of 32, and
    // the first appended payload starts right at its end.
    {
        .name = "PlacementBySlotLength",
        .index = {SHORT_INDEX,
                  {{0, {0, 100, 100, 0}},
                   // A second length the run would never write, so a rewritten record shows.
                   {1, {128, 100, 77, 0}},
                   {2, {256, 100, 100, 0}},
                   {3, {384, 100, 100, 0}},
                   {1206, {512, 100, 100, 0}}}},
        .data = Filler(1000, 1),
        .patches = {{0, Filler(120, 0x20)},
                    {1, Filler(100, 0x21)},
                    {2, Filler(96, 0x22)},
                    {3, Filler(129, 0x23)},
                    {1206, Filler(97, 0x24)}},
        .printed = "Processing patch 0\nDone\nProcessing patch 1\nDone\nProcessing patch 2\nDone\n"
                   "Processing patch 3\nDone\nProcessing patch 1206\nDone\nSuccess!\n",
        .dataWrites = {{0, Filler(120, 0x20), 8},
                       {128, Filler(100, 0x21), 0},
                       {1000, Filler(96, 0x22), 0},
                       {1096, Filler(129, 0x23), 31},
                       {512, Filler(97, 0x24), 31}},
        .dataSize = 1256,
        .rewrittenRecords = {{0, {0, 120, 120, 0}},
                             {2, {1000, 96, 96, 0}},
                             {3, {1096, 129, 129, 0}},
                             {1206, {512, 97, 97, 0}}},
    },
    // Each later record for an entry is placed by what the earlier one left in the index.
    {
        .name = "SameEntryRepeated",
        .index = {SHORT_INDEX, {{5, {64, 40, 40, 0}}, {9, {128, 100, 100, 1}}}},
        .data = Filler(512, 2),
        .patches = {{5, Filler(70, 0x30)},
                    {9, Filler(100, 0x31)},
                    {5, Filler(90, 0x32)},
                    {9, Filler(100, 0x33)},
                    {5, Filler(90, 0x34)}},
        .printed = "Processing patch 5\nDone\nProcessing patch 9\nDone\nProcessing patch 5\nDone\n"
                   "Processing patch 9\nDone\nProcessing patch 5\nDone\nSuccess!\n",
        .dataWrites = {{512, Filler(70, 0x30), 26},
                       {608, Filler(100, 0x31), 28},
                       {512, Filler(90, 0x32), 6},
                       {608, Filler(100, 0x33), 0},
                       {512, Filler(90, 0x34), 0}},
        .dataSize = 736,
        .rewrittenRecords = {{5, {512, 90, 90, 0}}, {9, {608, 100, 100, 0}}},
    },
    {
        .name = "LooseFilesWithShortIndex",
        .index = {SHORT_INDEX, {{0, {0, 200, 200, 0}}}},
        .data = Filler(256, 3),
        .looseFiles = {{"D00000.bin", Filler(3000, 4), LooseContents{1, 1, {1}, Filler(1, 0x40), 2176}},
                       {"D00001.bin", Filler(500, 5)},
                       {"D01507.bin", Filler(10, 6),
                        LooseContents{0x40001, 2, {0x40000, 1}, Filler(0x40001, 0x41), 264320}}},
        .patches = {{1207, Filler(1, 0x40)},
                    {2715, Filler(40, 0x42)},
                    {2714, Filler(0x40001, 0x41)},
                    {0xFFFFFFFF, Filler(40, 0x43)}},
        .printed = "Processing patch 1207\nDone\nProcessing patch 2715\nFailed\nProcessing patch 2714\nDone\n"
                   "Processing patch 4294967295\nFailed\nPatches failed: 2\n",
        .dataSize = 256,
    },
    // Entry numbers keep the short layout: 1207 and up name loose files, and the long index's own
    // entries past 1206 are never addressed.
    {
        .name = "LooseFilesWithLongIndex",
        .index = {LONG_INDEX,
                  {{1206, {0, 100, 100, 0}}, {1207, {128, 100, 100, 0}}, {1365, {256, 64, 64, 0}}}},
        .data = Filler(640, 7),
        .looseFiles = {{"D00000.bin", Filler(100, 8),
                        LooseContents{0x40001, 2, {0x40000, 1}, Filler(0x40001, 0x50), 264320}},
                       {"D00158.bin", Filler(2304, 9), LooseContents{200, 1, {200}, Filler(200, 0x51), 2304}},
                       {"D01507.bin", Filler(5000, 10), LooseContents{1, 1, {1}, Filler(1, 0x52), 2176}}},
        .patches = {{1206, Filler(64, 0x53)},
                    {1207, Filler(0x40001, 0x50)},
                    {2715, Filler(40, 0x54)},
                    {1365, Filler(200, 0x51)},
                    {2714, Filler(1, 0x52)},
                    {0xFFFFFFFF, Filler(40, 0x55)}},
        .printed = "Processing patch 1206\nDone\nProcessing patch 1207\nDone\nProcessing patch 2715\nFailed\n"
                   "Processing patch 1365\nDone\nProcessing patch 2714\nDone\n"
                   "Processing patch 4294967295\nFailed\nPatches failed: 2\n",
        .dataWrites = {{640, Filler(64, 0x53), 0}},
        .dataSize = 704,
        .rewrittenRecords = {{1206, {640, 64, 64, 0}}},
    },
    // Loose files are overwritten, never created.
    {
        .name = "LooseFileMissing",
        .index = {SHORT_INDEX, {{0, {0, 100, 100, 0}}}},
        .data = Filler(256, 11),
        .looseFiles = {{"D00001.bin", Filler(300, 12)}},
        .patches = {{1207, Filler(10, 0x60)}, {0, Filler(100, 0x61)}},
        .printed = "Processing patch 1207\nFailed\nProcessing patch 0\nDone\nPatches failed: 1\n",
        .dataWrites = {{0, Filler(100, 0x61), 0}},
        .dataSize = 256,
    },
    {
        .name = "NoResourceDirectory",
        .index = {SHORT_INDEX, {{0, {0, 100, 100, 0}}}},
        .data = Filler(256, 13),
        .patches = {{1208, Filler(10, 0x62)}, {2714, Filler(10, 0x63)}},
        .printed = "Processing patch 1208\nFailed\nProcessing patch 2714\nFailed\nPatches failed: 2\n",
        .dataSize = 256,
    },
    // Without a usable archive set nothing is written, loose files included.
    {
        .name = "IndexMissing",
        .index = {0, {}},
        .data = Filler(256, 14),
        .looseFiles = {{"D00000.bin", Filler(300, 15)}},
        .patches = {{0, Filler(50, 0x70)}, {1207, Filler(10, 0x71)}},
        .printed = NO_ARCHIVE,
        .dataSize = 256,
    },
    {
        .name = "IndexOneByteLong",
        .index = {SHORT_INDEX, {{0, {0, 100, 100, 0}}}, {0xAB}},
        .data = Filler(256, 16),
        .looseFiles = {{"D00000.bin", Filler(300, 17)}},
        .patches = {{0, Filler(50, 0x72)}, {1207, Filler(10, 0x73)}},
        .printed = NO_ARCHIVE,
        .dataSize = 256,
    },
    {
        .name = "DataMissing",
        .index = {SHORT_INDEX, {{0, {0, 100, 100, 0}}}},
        .data = std::nullopt,
        .looseFiles = {{"D00000.bin", Filler(300, 18)}},
        .patches = {{0, Filler(50, 0x74)}, {1207, Filler(10, 0x75)}},
        .printed = NO_ARCHIVE,
        .dataSize = 0,
    },
};

// The initial data file with the writes applied in order. Every write starts inside the file or
// right at its end, as the run never leaves a gap.
Bytes ExpectedData(const Bytes& initial, const std::vector<DataWrite>& writes) {
    Bytes bytes = initial;
    for (const DataWrite& write : writes) {
        EXPECT_LE(write.offset, bytes.size()) << "the scenario leaves a gap in the data file";
        const std::size_t end = static_cast<std::size_t>(write.offset) + write.payload.size() + write.fill;
        bytes.resize(std::max(bytes.size(), end));
        const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(write.offset);
        std::copy(write.payload.begin(), write.payload.end(), at);
        std::fill_n(at + static_cast<std::ptrdiff_t>(write.payload.size()), write.fill, std::uint8_t{0});
    }
    return bytes;
}

// Compares whole files but reports only the first difference: these files run to hundreds of
// kilobytes.
void ExpectFileHolds(const fs::path& file, const Bytes& expected) {
    ASSERT_TRUE(fs::exists(file)) << file << " is missing";
    const Bytes actual = testsupport::ReadFileBytes(file);
    EXPECT_EQ(actual.size(), expected.size()) << file;
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t at = 0; at < common; ++at) {
        if (actual[at] != expected[at]) {
            ADD_FAILURE() << file << " differs first at byte " << at << ": " << int{actual[at]}
                          << " instead of " << int{expected[at]};
            return;
        }
    }
}

Bytes BuildContainer(std::uint64_t executableSize, const std::vector<Patch>& patches) {
    CContainerWriter writer(executableSize);
    for (const Patch& patch : patches) {
        writer.AddPayload(patch.entry, patch.payload);
    }
    return writer.Finish();
}

class CArchiveScenario : public testing::TestWithParam<Scenario> {};

TEST_P(CArchiveScenario, LeavesExactlyTheStatedBytes) {
    const Scenario& scenario = GetParam();
    e2e::CPatchDirectory patch;
    patch.InstallPatcher([&](std::uint64_t size) { return BuildContainer(size, scenario.patches); });
    const testsupport::CScratchDirectory& directory = patch.Directory();

    if (scenario.index.recordCount != 0) {
        testsupport::WriteFileBytes(directory / "DATA0.RKV", IndexBytes(scenario.index, {}));
    }
    if (scenario.data) {
        testsupport::WriteFileBytes(directory / "DATA1.RKV", *scenario.data);
    }
    if (!scenario.looseFiles.empty()) {
        fs::create_directory(directory / "res");
    }
    for (const LooseFile& loose : scenario.looseFiles) {
        testsupport::WriteFileBytes(directory / "res" / loose.name, loose.before);
    }
    const std::set<std::string> before = e2e::Names(e2e::Snapshot(directory.Path()));

    e2e::ExpectPrinted(patch.Run(), scenario.printed);

    EXPECT_EQ(e2e::Names(e2e::Snapshot(directory.Path())), before) << "files were created or removed";
    if (scenario.index.recordCount != 0) {
        ExpectFileHolds(directory / "DATA0.RKV", IndexBytes(scenario.index, scenario.rewrittenRecords));
    }
    if (scenario.data) {
        const Bytes expected = ExpectedData(*scenario.data, scenario.dataWrites);
        ASSERT_EQ(expected.size(), scenario.dataSize) << "the scenario's writes and final size disagree";
        ExpectFileHolds(directory / "DATA1.RKV", expected);
    }
    for (const LooseFile& loose : scenario.looseFiles) {
        if (!loose.after) {
            ExpectFileHolds(directory / "res" / loose.name, loose.before);
            continue;
        }
        const LooseContents& after = *loose.after;
        ASSERT_LE(after.chunkTable.size(), LOOSE_CHUNK_SLOTS);
        ASSERT_EQ(after.fileSize % 128, 0u)
            << loose.name << ": the scenario's file length is no multiple of 128";
        ASSERT_GE(after.fileSize, LOOSE_HEADER_SIZE + after.payload.size()) << loose.name;
        ExpectFileHolds(directory / "res" / loose.name, LooseFileBytes(after));
    }
}

INSTANTIATE_TEST_SUITE_P(Archive, CArchiveScenario, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario>& scenarioInfo) {
                             return std::string(scenarioInfo.param.name);
                         });

} // namespace
