// Every operation of a replacement made to fail in turn, N = 1, 2, 3, ... until the run makes fewer
// than N operations: after each run the result and every byte of every file must be what the
// replacement promises for a failure at that point. Nothing is undone after a failure, so each
// file must hold the writes that came before it and nothing after: the data file a prefix of the
// payload and its fill at the chosen position, the index a prefix of the one new record, a loose
// file a prefix of its new contents over the old ones.

#include "FaultScenario.h"
#include "tests/support/FigureFile.h"

using namespace faulttest;

namespace {

// Every file of the archive goes through the fault-injecting file system.
CFaultFileSystem fileSystem;

struct CountdownCase {
    const char* name;
    std::uint64_t packing;     // of entry 5
    std::uint32_t entryNumber; // kEntry, or a loose file's number
    std::uint32_t payloadSize;
    std::size_t position; // where the payload goes in the data file
    std::uint32_t fill;
    bool writesRecord;
};

bool IsLoose(const CountdownCase& c) {
    return c.entryNumber >= 1207;
}

void PrintTo(const CountdownCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultCountdown : public ArchiveTest, public ::testing::WithParamInterface<CountdownCase> {
protected:
    void MakeSet() {
        auto entries = SampleEntries(1207);
        entries[kEntry].packing = GetParam().packing;
        original = entries;
        MakeArchive(entries);
        MakeLooseFile(kResource, Pattern(kLooseOldSize, 0x5A));
        dataBefore = ReadFileBytes("DATA1.RKV");
        indexBefore = ReadFileBytes("DATA0.RKV");
        looseBefore = ReadFileBytes(LoosePath(kResource));
    }

    struct Outcome {
        bool opened = false;
        bool installed = false;
        ArchiveEntry record{};
    };

    Outcome RunOnce() {
        Outcome outcome;
        CDataArchive archive(fileSystem);
        faultfs::StartCounting();
        outcome.opened = static_cast<bool>(archive.Open());
        if (outcome.opened) {
            const CountdownCase& c = GetParam();
            outcome.installed =
                static_cast<bool>(archive.ReplaceEntry(c.entryNumber, payload.data(), c.payloadSize));
            outcome.record = archive.GetEntries()[kEntry];
        }
        faultfs::StopCounting();
        return outcome;
    }

    std::vector<ArchiveEntry> original;
    Bytes dataBefore, indexBefore, looseBefore, payload;
};

TEST_P(FaultCountdown, EveryFailureLeavesWhatTheFailureTableSays) {
    const CountdownCase& c = GetParam();
    payload = Pattern(c.payloadSize, 0xB0);
    MakeSet();

    // The fault-free run: its operations, and what a complete replacement leaves.
    faultfs::Reset();
    const Outcome clean = RunOnce();
    ASSERT_TRUE(clean.opened && clean.installed);
    const std::vector<FaultCall> calls = faultfs::Calls();
    const ArchiveEntry newRecord =
        c.writesRecord ? ArchiveEntry{c.position, c.payloadSize, c.payloadSize, 0} : original[kEntry];
    const Bytes recordBytes(reinterpret_cast<const std::uint8_t*>(&newRecord),
                            reinterpret_cast<const std::uint8_t*>(&newRecord) + sizeof(newRecord));
    const Bytes dataStream = Concat({payload, Bytes(c.fill, 0)});
    const Bytes looseStream = LooseFileBytes(payload);
    // Open's own operations come first; a failure among them must leave the archive closed, but for
    // the listing of the folder, whose failure leaves each name as it is.
    std::size_t openOperations = 0;
    {
        CDataArchive probe(fileSystem);
        faultfs::Reset();
        faultfs::StartCounting();
        ASSERT_TRUE(probe.Open());
        faultfs::StopCounting();
        openOperations = faultfs::OperationCount();
    }
    std::uint64_t injected = 0;
    std::uint64_t runs = 0;

    for (std::uint64_t n = 1; n <= calls.size() + 1; ++n) {
        const bool transfer = n <= calls.size() && (calls[n - 1].operation == FaultOperation::Write ||
                                                    calls[n - 1].operation == FaultOperation::Read);
        for (const FaultDuration duration : {FaultDuration::Once, FaultDuration::FromThenOn}) {
            for (const ShortTransfer shortBy : {ShortTransfer::Nothing, ShortTransfer::OneByte,
                                                ShortTransfer::Half, ShortTransfer::AllButOne}) {
                if (!transfer && shortBy != ShortTransfer::Nothing) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message()
                             << "operation " << n << (duration == FaultDuration::Once ? " once" : " on")
                             << " short " << static_cast<int>(shortBy));
                MakeSet();
                faultfs::Reset();
                faultfs::FailAt(n, duration, shortBy);
                const Outcome outcome = RunOnce();
                ++runs;
                const bool fired = faultfs::FaultsInjected() > 0;
                injected += faultfs::FaultsInjected();
                if (n > calls.size()) {
                    // Past the last operation: nothing fires, and the run leaves the whole of each
                    // stream that the failures above leave prefixes of.
                    ASSERT_FALSE(fired);
                    EXPECT_TRUE(outcome.opened && outcome.installed);
                    EXPECT_EQ(outcome.record, newRecord);
                    EXPECT_EQ(ReadFileBytes("DATA1.RKV"),
                              IsLoose(c) ? dataBefore
                                         : Overlay(dataBefore, c.position, dataStream, dataStream.size()));
                    EXPECT_EQ(ReadFileBytes("DATA0.RKV"),
                              IsLoose(c) || !c.writesRecord
                                  ? indexBefore
                                  : Overlay(indexBefore, kEntry * 32, recordBytes, 32));
                    EXPECT_EQ(ReadFileBytes(LoosePath(kResource)), IsLoose(c) ? looseStream : looseBefore);
                    continue;
                }
                ASSERT_TRUE(fired);
                if (calls[n - 1].operation == FaultOperation::List && duration == FaultDuration::Once) {
                    // The names stand as given, and are found so: the replacement completes.
                    EXPECT_TRUE(outcome.opened && outcome.installed);
                    EXPECT_EQ(outcome.record, newRecord);
                    continue;
                }
                // The operations before N are the clean run's, so the failing one is calls[n - 1].
                ASSERT_GE(faultfs::Calls().size(), n);
                EXPECT_EQ(faultfs::Calls()[n - 1].operation, calls[n - 1].operation);

                // Bytes that reached each file: the complete writes before N and the prefix of N.
                std::size_t toData = 0, toIndex = 0, toLoose = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const FaultCall& call = calls[i];
                    if (call.operation != FaultOperation::Write) {
                        continue;
                    }
                    const std::size_t moved =
                        i + 1 == n ? faultfs::ShortCount(call.size, shortBy) : call.size;
                    (EndsWith(call.path, L"DATA1.RKV")   ? toData
                     : EndsWith(call.path, L"DATA0.RKV") ? toIndex
                                                         : toLoose) += moved;
                }

                // A folder that cannot be listed leaves each name as it is, which is found here.
                EXPECT_EQ(outcome.opened,
                          n > openOperations || calls[n - 1].operation == FaultOperation::List);
                EXPECT_FALSE(outcome.installed);
                if (outcome.opened && !IsLoose(c)) {
                    // The record changes in memory only once payload and fill are all written.
                    EXPECT_EQ(outcome.record, toData == dataStream.size() ? newRecord : original[kEntry]);
                }
                if (outcome.opened && IsLoose(c)) {
                    EXPECT_EQ(outcome.record, original[kEntry]);
                }
                EXPECT_EQ(ReadFileBytes("DATA1.RKV"), Overlay(dataBefore, c.position, dataStream, toData));
                EXPECT_EQ(ReadFileBytes("DATA0.RKV"),
                          Overlay(indexBefore, kEntry * 32, recordBytes, toIndex));
                // A loose file is cut to its new length only by the last operation, so after any
                // failure it keeps at least its old length.
                EXPECT_EQ(ReadFileBytes(LoosePath(kResource)), Overlay(looseBefore, 0, looseStream, toLoose));
            }
        }
    }
    // Every operation of the run was made to fail at least once.
    EXPECT_GE(injected, calls.size());
    testsupport::AddFigure("faults_injected", injected);
    std::printf("[ countdown ] %s: %zu operations, %llu runs, %llu faults injected\n", c.name, calls.size(),
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(injected));
}

INSTANTIATE_TEST_SUITE_P(
    Replacement, FaultCountdown,
    ::testing::Values(CountdownCase{"InPlace", 0, kEntry, 120, 128 * kEntry, 8, true},
                      CountdownCase{"InPlaceSameLength", 0, kEntry, 100, 128 * kEntry, 0, false},
                      CountdownCase{"Appended", 0, kEntry, 129, kDataEnd, 31, true},
                      CountdownCase{"Packed", 1, kEntry, 100, kDataEnd, 28, true},
                      CountdownCase{"LooseFile", 0, 1207 + kResource, 5000, 0, 0, false},
                      CountdownCase{"LooseFileGrows", 0, 1207 + kResource, 20000, 0, 0, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
