#include "ArchiveFixture.h"
#include "NativeFileSystem.h"
#include "tests/support/CaseName.h"

#include "archive/EntryPlacement.h"

#include <ostream>
#include <string>

namespace {

// The archive's files go through the platform's own file system, which holds no state.
CNativeFileSystem fileSystem;

constexpr std::size_t kEntry = 5; // its slot is bytes 640..767 of the data file
constexpr std::size_t kDataEnd = 1207 * 128;

struct ReplacementCase {
    const char* name;
    std::uint64_t packing;
    std::uint32_t payloadSize;
    bool inPlace;
    std::uint32_t fill;
    bool rewritesRecord;
    std::uint64_t recordedSize = 100; // the entry's size in its record
};

void PrintTo(const ReplacementCase& c, std::ostream* out) {
    *out << c.name;
}

class Replacement : public ArchiveTest, public ::testing::WithParamInterface<ReplacementCase> {};

// Entry 5 is 100 bytes long in a 128-byte slot. A payload stays in place exactly when its slot is
// 128 bytes long too and the entry is plain.
TEST_P(Replacement, PayloadFillAndRecordLandWhereTheSlotRuleSays) {
    const ReplacementCase& c = GetParam();
    auto entries = SampleEntries(1207);
    entries[kEntry].packing = c.packing;
    entries[kEntry].size = c.recordedSize;
    MakeArchive(entries);
    const Bytes dataBefore = ReadFileBytes("DATA1.RKV");
    const Bytes indexBefore = ReadFileBytes("DATA0.RKV");
    const Bytes payload = Pattern(c.payloadSize, 0xA0);

    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    ASSERT_TRUE(archive.ReplaceEntry(kEntry, payload.data(), c.payloadSize));

    const std::size_t position = c.inPlace ? 128 * kEntry : kDataEnd;
    Bytes expectedData = dataBefore;
    expectedData.resize(std::max(expectedData.size(), position + c.payloadSize + c.fill));
    std::copy(payload.begin(), payload.end(), expectedData.begin() + static_cast<std::ptrdiff_t>(position));
    std::fill_n(expectedData.begin() + static_cast<std::ptrdiff_t>(position + c.payloadSize), c.fill, 0);
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"), expectedData);

    auto expectedEntries = entries;
    if (c.rewritesRecord) {
        expectedEntries[kEntry] = ArchiveEntry{position, c.payloadSize, c.payloadSize, 0};
    }
    EXPECT_EQ(archive.GetEntries(), expectedEntries);
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), c.rewritesRecord ? IndexBytes(expectedEntries) : indexBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Archive, Replacement,
    ::testing::Values(ReplacementCase{"SameLength", 0, 100, true, 0, false},
                      ReplacementCase{"LongerSameSlot", 0, 120, true, 8, true},
                      ReplacementCase{"ShorterSameSlot", 0, 97, true, 31, true},
                      ReplacementCase{"SmallerSlotMoves", 0, 96, false, 0, true},
                      ReplacementCase{"LargerSlotMoves", 0, 129, false, 31, true},
                      ReplacementCase{"PackedMovesEvenAtSameLength", 1, 100, false, 28, true},
                      ReplacementCase{"PackedInAnyBitMoves", std::uint64_t{1} << 63, 120, false, 8, true},
                      // Payloads are 32-bit long: a recorded size of 4 GiB + 100 has the slot of 100.
                      ReplacementCase{"HighHalfOfTheRecordedSizeIsIgnored", 0, 100, true, 28, true,
                                      (std::uint64_t{1} << 32) + 100}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ArchiveTest, MovedEntryIsPlainAndStaysAtItsNewPlaceNextTime) {
    auto entries = SampleEntries(1207);
    entries[kEntry].packing = 1;
    MakeArchive(entries, 1000); // the data file ends 1000 bytes past the last slot
    const Bytes first = Pattern(100, 0x30);
    const Bytes second = Pattern(100, 0x60);

    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    ASSERT_TRUE(archive.ReplaceEntry(kEntry, first.data(), 100));
    const ArchiveEntry moved{kDataEnd + 1000, 100, 100, 0};
    EXPECT_EQ(archive.GetEntries()[kEntry], moved);
    const Bytes indexAfterMove = ReadFileBytes("DATA0.RKV");

    ASSERT_TRUE(archive.ReplaceEntry(kEntry, second.data(), 100));
    EXPECT_EQ(archive.GetEntries()[kEntry], moved);
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), indexAfterMove); // same length in place: no record written
    const Bytes data = ReadFileBytes("DATA1.RKV");
    ASSERT_EQ(data.size(), kDataEnd + 1000 + 128);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), data.begin() + kDataEnd + 1000));
    EXPECT_EQ(Bytes(data.end() - 28, data.end()), Bytes(28, 0));
}

// An empty data file is a true end of 0, not a failed size query: the payload goes at its start.
TEST_F(ArchiveTest, AppendedPayloadStartsAtTheExactEndOfTheDataFile) {
    for (const std::uint64_t dataSize : {1000u, 0u}) {
        SCOPED_TRACE(testing::Message() << "data file of " << dataSize << " bytes");
        std::vector<ArchiveEntry> entries(1207, ArchiveEntry{0, 0, 0, 0});
        entries[3] = ArchiveEntry{0, 100, 100, 0};
        WriteFileBytes("DATA0.RKV", IndexBytes(entries));
        WriteFileBytes("DATA1.RKV", Pattern(dataSize, 1));
        const Bytes payload = Pattern(200, 2);

        CDataArchive archive(fileSystem);
        ASSERT_TRUE(archive.Open());
        ASSERT_TRUE(archive.ReplaceEntry(3, payload.data(), 200));
        EXPECT_EQ(archive.GetEntries()[3], (ArchiveEntry{dataSize, 200, 200, 0}));
        EXPECT_EQ(ReadFileBytes("DATA1.RKV").size(), dataSize + 224u);
    }
}

// Patch entry numbers follow the short layout in both layouts; numbers past the index go to loose
// files, and past those they are refused.
struct MappingCase {
    std::size_t entryCount;
    std::uint32_t entryNumber;
    int targetEntry;    // -1: none
    int targetResource; // -1: none
};

std::string Description(const MappingCase& c) {
    return "entry number " + std::to_string(c.entryNumber) + " in " + std::to_string(c.entryCount) +
           " entries";
}

void PrintTo(const MappingCase& c, std::ostream* out) {
    *out << Description(c);
}

class EntryMapping : public ArchiveTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(EntryMapping, NumberReachesItsTarget) {
    const MappingCase& c = GetParam();
    const auto entries = SampleEntries(c.entryCount);
    MakeArchive(entries);
    MakeLooseFile(0, Bytes(10, 0xEE));
    MakeLooseFile(1507, Bytes(10, 0xEE));
    const Bytes looseBefore = ReadFileBytes(LoosePath(0));
    const Bytes dataBefore = ReadFileBytes("DATA1.RKV");
    const Bytes payload = Pattern(100, 0x77);

    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    const bool installed = static_cast<bool>(archive.ReplaceEntry(c.entryNumber, payload.data(), 100));
    EXPECT_EQ(installed, c.targetEntry >= 0 || c.targetResource >= 0);

    // Every entry keeps its record; the target's payload went over its own slot.
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), IndexBytes(entries));
    Bytes expectedData = dataBefore;
    if (c.targetEntry >= 0) {
        std::copy(payload.begin(), payload.end(), expectedData.begin() + 128 * c.targetEntry);
    }
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"), expectedData);
    for (std::uint32_t resource : {0u, 1507u}) {
        const bool target = c.targetResource == static_cast<int>(resource);
        EXPECT_EQ(ReadFileBytes(LoosePath(resource)).size(), target ? 2048u + 128u : 10u) << resource;
    }
}

INSTANTIATE_TEST_SUITE_P(Archive, EntryMapping,
                         ::testing::Values(MappingCase{1207, 0, 0, -1}, MappingCase{1207, 1206, 1206, -1},
                                           MappingCase{1207, 1207, -1, 0}, MappingCase{1207, 2714, -1, 1507},
                                           MappingCase{1207, 2715, -1, -1}, MappingCase{1366, 1206, 1206, -1},
                                           MappingCase{1366, 1207, -1, 0}, MappingCase{1366, 2714, -1, 1507},
                                           MappingCase{1366, 2715, -1, -1},
                                           MappingCase{1366, 4294967295u, -1, -1},
                                           MappingCase{1207, 4294967295u, -1, -1}),
                         [](const auto& param) { return testsupport::CaseName(Description(param.param)); });

TEST_F(ArchiveTest, LastEntryRecordIsWrittenAtTheEndOfTheIndex) {
    const auto entries = SampleEntries(1207);
    MakeArchive(entries);
    const Bytes payload = Pattern(120, 9);
    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    ASSERT_TRUE(archive.ReplaceEntry(1206, payload.data(), 120));
    const Bytes index = ReadFileBytes("DATA0.RKV");
    ASSERT_EQ(index.size(), 38624u);
    const Bytes before = IndexBytes(entries);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 38592, index.begin()));
    EXPECT_EQ(EntriesOf(index)[1206], (ArchiveEntry{128 * 1206, 120, 120, 0}));
}

TEST(EntryPlacementRule, SlotArithmeticDoesNotWrapNearFourGigabytes) {
    // A payload of 4 GiB - 1 has a slot of 4 GiB, not of 0.
    EXPECT_EQ(SlotLength(0xFFFFFFFFu), std::uint64_t{1} << 32);
    const EntryPlacement big = PlaceEntry(ArchiveEntry{0, 0xFFFFFFE1u, 0xFFFFFFE1u, 0}, 0xFFFFFFFFu);
    EXPECT_TRUE(big.inPlace);
    EXPECT_EQ(big.fill, 1u);
    // An empty entry has a slot of 0 bytes; a payload of 0xFFFFFFE1 bytes or more has one of 4 GiB,
    // which wraps to 0 in 32 bits, so it must still move.
    for (const std::uint32_t size : {0xFFFFFFE1u, 0xFFFFFFFFu}) {
        const EntryPlacement empty = PlaceEntry(ArchiveEntry{640, 0, 0, 0}, size);
        EXPECT_FALSE(empty.inPlace) << size;
        EXPECT_EQ(empty.fill, 0x100000000u - size) << size;
    }
    // An old size that wraps at 32 bits must not look like an empty slot.
    const EntryPlacement wrapped = PlaceEntry(ArchiveEntry{0, 0xFFFFFFF0u, 0xFFFFFFF0u, 0}, 16);
    EXPECT_FALSE(wrapped.inPlace);
    EXPECT_EQ(wrapped.fill, 16u);
}

TEST(ArchiveNotOpen, RefusesEveryReplacement) {
    CDataArchive archive(fileSystem);
    const Bytes payload(10, 1);
    EXPECT_FALSE(archive.ReplaceEntry(0, payload.data(), 10));
    EXPECT_FALSE(archive.ReplaceEntry(1207, payload.data(), 10));
}

} // namespace
