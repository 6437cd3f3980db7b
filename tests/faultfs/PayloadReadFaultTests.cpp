// A payload read from a patch file that fails part-way: the entry keeps its record and its bytes,
// whether the payload goes to the end of the data file in pieces or overwrites the entry whole.

#include "FaultScenario.h"
#include "archive/DataArchive.h"
#include "container/PayloadBuffer.h"
#include "tests/support/ResultValue.h"

using namespace faulttest;

namespace {

// Entry 5's slot is moved to the end of the data file and made large enough for a payload of
// several pieces that is held in a locked view when it goes in place.
constexpr std::uint32_t kLargeSlot = PAYLOAD_MAPPED_ABOVE + PAYLOAD_PIECE / 2;
constexpr int kLastPiece = static_cast<int>(kLargeSlot / PAYLOAD_PIECE) + 1;
constexpr std::uint32_t kPayloadAt = 4096; // where the payload lies in the patch file

struct ReadFaultCase {
    const char* name;
    std::uint64_t packing; // of entry 5: 1 sends the payload to the end
    std::uint32_t slot;    // entry 5's length
    std::uint32_t payloadSize;
    FaultOperation failing; // the first patch file operation of this kind to fail...
    int occurrence;         // ...its n-th one, and every operation after it
};

void PrintTo(const ReadFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class PayloadReadFault : public ArchiveTest, public ::testing::WithParamInterface<ReadFaultCase> {
protected:
    void MakeSet(std::uint64_t packing, std::uint32_t slot) {
        entries = SampleEntries(1207);
        entries[kEntry] = ArchiveEntry{kDataEnd, slot, slot, packing};
        MakeArchive(entries, slot);
        dataBefore = ReadFileBytes("DATA1.RKV");
        indexBefore = ReadFileBytes("DATA0.RKV");
    }

    // One replacement from the patch file, with the fault plan set before it; the run's calls and
    // result are kept.
    ReplaceResult Replace(std::uint32_t payloadSize) {
        WriteFileBytes("patch.bin", Concat({Bytes(kPayloadAt, 0), Pattern(payloadSize, 0xC3)}));
        CFaultFileSystem fileSystem;
        CDataArchive archive(fileSystem);
        EXPECT_TRUE(archive.Open());
        const std::unique_ptr<CAbstractFile> patch =
            FileOrNull(fileSystem.OpenFile(L"patch.bin", FILE_MODE_READ));
        EXPECT_NE(patch, nullptr);
        const PatchRecord record{static_cast<std::uint32_t>(kEntry), 0, kPayloadAt, payloadSize};
        CPayloadBuffer buffer;
        CPatchPayload payload(*patch, testsupport::ValueOf(patch->GetSize64()), record, buffer);
        faultfs::StartCounting();
        const ReplaceResult result = archive.ReplaceEntry(kEntry, payload);
        faultfs::StopCounting();
        recordAfter = archive.GetEntries()[kEntry];
        return result;
    }

    std::vector<ArchiveEntry> entries;
    Bytes dataBefore, indexBefore;
    ArchiveEntry recordAfter{};
};

TEST_P(PayloadReadFault, LeavesTheEntryOldNeverTorn) {
    const ReadFaultCase& c = GetParam();
    MakeSet(c.packing, c.slot);
    faultfs::Reset();
    ASSERT_TRUE(Replace(c.payloadSize));
    // The clean run tells which operation is the one to fail.
    std::uint64_t number = 0;
    int seen = 0;
    for (std::size_t i = 0; i < faultfs::Calls().size() && number == 0; ++i) {
        const FaultCall& call = faultfs::Calls()[i];
        if (EndsWith(call.path, L"patch.bin") && call.operation == c.failing && ++seen == c.occurrence) {
            number = i + 1;
        }
    }
    ASSERT_NE(number, 0u) << "the clean run made no such operation";

    MakeSet(c.packing, c.slot);
    faultfs::Reset();
    faultfs::FailAt(number, FaultDuration::FromThenOn, ShortTransfer::Half);
    const ReplaceResult replaced = Replace(c.payloadSize);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.Error().kind, ReplaceFailureKind::PayloadUnreadable);
    EXPECT_GT(faultfs::FaultsInjected(), 0u);

    EXPECT_EQ(recordAfter, entries[kEntry]);
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), indexBefore);
    // Every byte that was there is there still; only pieces written to the end may follow them.
    const Bytes dataAfter = ReadFileBytes("DATA1.RKV");
    ASSERT_GE(dataAfter.size(), dataBefore.size());
    EXPECT_TRUE(std::equal(dataBefore.begin(), dataBefore.end(), dataAfter.begin()));
    if (c.packing == 0) {
        EXPECT_EQ(dataAfter.size(), dataBefore.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replacement, PayloadReadFault,
    ::testing::Values(
        ReadFaultCase{"AppendedSecondPiece", 1, kLargeSlot, kLargeSlot, FaultOperation::Read, 2},
        ReadFaultCase{"AppendedLastPiece", 1, kLargeSlot, kLargeSlot, FaultOperation::Read, kLastPiece},
        ReadFaultCase{"InPlaceWithoutLock", 0, kLargeSlot, kLargeSlot - 8, FaultOperation::Map, 1},
        ReadFaultCase{"InPlaceFromTheBuffer", 0, PAYLOAD_MAPPED_ABOVE, PAYLOAD_MAPPED_ABOVE - 8,
                      FaultOperation::Read, 1},
        ReadFaultCase{"InPlaceReadAhead", 0, 1000, 994, FaultOperation::Read, 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A payload held in a locked view needs no read once its writes begin: with every read of the
// patch file failing, it is installed in place all the same.
TEST_F(PayloadReadFault, LockedViewServesAnInPlacePayloadWithoutReads) {
    MakeSet(0, kLargeSlot);
    faultfs::Reset();
    faultfs::FailEach(FaultOperation::Read, ShortTransfer::Half);
    ASSERT_TRUE(Replace(kLargeSlot - 8));
    EXPECT_EQ(recordAfter, (ArchiveEntry{kDataEnd, kLargeSlot - 8, kLargeSlot - 8, 0}));
    EXPECT_EQ(
        ReadFileBytes("DATA1.RKV"),
        Overlay(dataBefore, kDataEnd, Concat({Pattern(kLargeSlot - 8, 0xC3), Bytes(8, 0)}), kLargeSlot));
}

// A read ahead that falls short of a small payload is no failure of the payload: its own bytes
// are read once more, exactly.
TEST_F(PayloadReadFault, ShortReadAheadIsReadAgainExactly) {
    MakeSet(0, 1000);
    faultfs::Reset();
    faultfs::FailAt(1, FaultDuration::Once, ShortTransfer::Half); // the first read is the window's
    ASSERT_TRUE(Replace(994));
    EXPECT_EQ(faultfs::FaultsInjected(), 1u);
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"),
              Overlay(dataBefore, kDataEnd, Concat({Pattern(994, 0xC3), Bytes(30, 0)}), 1024));
}

} // namespace
