// The plan against the real patcher: on each scenario the plan is made first and must leave every
// file as it was; then the patcher runs, and what it printed before its closing prompt must be the
// plan's transcript, and its data file as long as the plan said.

#include "NativeFileSystem.h"
#include "tests/tools/ArchiveSets.h"
#include "tools/patchtool/engines/RunPlan.h"
#include "tools/patchtool/engines/RunTranscript.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace {

// The engines read every file through the platform's own file system here.
CNativeFileSystem fileSystem;

using namespace tooltest;
using O = PlanOutcome;

// A plan with every record and line it handed over, kept.
struct KeptPlan : CPlanObserver {
    void Record(const RecordPlan& record) override { records.push_back(record); }
    void Line(const std::wstring& line) override { transcript += Narrow(line); }

    RunPlan plan;
    std::vector<RecordPlan> records;
    std::string transcript;
};

// The plan of the patcher `patcher` in `directory`, which must not fail.
void MakePlan(const fs::path& patcher, const fs::path& directory, KeptPlan& kept) {
    Expected<RunPlan> plan = MakeRunPlan(fileSystem, Wide(patcher), Wide(directory), &kept);
    ASSERT_TRUE(plan) << plan.Error().Text();
    kept.plan = *plan;
}

struct AgreementCase {
    const char* name;
    std::uint32_t entryCount;
    std::function<Bytes(std::uint64_t)> container;
    std::vector<PlanOutcome> outcomes;              // per record of the table; empty when no record is taken
    std::vector<std::uint32_t> alreadyHolding = {}; // table positions noted as already holding the payload
    std::function<void(const fs::path&)> alter = nullptr; // changes the archive after it is laid out
    bool held = false;                                    // another process holds the archive
    std::vector<MoveReason> moves = {};                   // the reasons of the moved records, in order
};

void PrintTo(const AgreementCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

Bytes Unsigned(std::uint64_t executableSize) {
    (void)executableSize;
    return Pattern(64, 1);
}

Bytes WrongVersion(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    writer.AddPayload(3, Pattern(10, 1));
    PatchTrailer trailer = writer.DefaultTrailer();
    trailer.version = 2;
    return writer.Finish(trailer);
}

Bytes TableBeyondEnd(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    writer.AddPayload(3, Pattern(10, 1));
    PatchTrailer trailer = writer.DefaultTrailer();
    trailer.recordCount = 5;
    return writer.Finish(trailer);
}

// The second payload runs past the end of the file: the run stops there.
Bytes SecondPayloadCut(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    writer.AddPayload(0, Pattern(120, 1));
    writer.AddPayload(1, Pattern(100, 2));
    writer.AddPayload(2, Pattern(100, 3));
    writer.Record(1).dataOffset = static_cast<std::uint32_t>(writer.EndPosition());
    return writer.Finish();
}

// A record of size 0 between two others, whose other fields point nowhere.
Bytes WithEmptyRecord(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    writer.AddPayload(3, Pattern(97, 1));
    writer.AddRecord(PatchRecord{99999, 0, 0xFFFFFFF0u, 0});
    writer.AddPayload(1208, Pattern(5000, 2));
    return writer.Finish();
}

const std::vector<AgreementCase> CASES = {
    {.name = "InPlaceMovedAndPacked",
     .entryCount = 1207,
     .container = Container({{0, Pattern(120, 1)},
                             {1, EntryBytes(1)},
                             {2, Pattern(96, 2)},
                             {3, Pattern(129, 3)},
                             {PACKED_ENTRY, Pattern(100, 4)},
                             {1206, Pattern(97, 5)}}),
     .outcomes = {O::InPlace, O::InPlace, O::Moved, O::Moved, O::Moved, O::InPlace},
     .alreadyHolding = {1},
     .moves = {MoveReason::SlotLength, MoveReason::SlotLength, MoveReason::Packed}},
    {.name = "RepeatedEntriesSeeEarlierRecords",
     .entryCount = 1207,
     .container = Container({{5, Pattern(70, 1)},
                             {PACKED_ENTRY, Pattern(100, 2)},
                             {5, Pattern(90, 3)},
                             {PACKED_ENTRY, Pattern(100, 2)},
                             {5, Pattern(90, 3)},
                             {1207, Pattern(10, 4)},
                             {1207, Pattern(10, 4)}}),
     .outcomes = {O::Moved, O::Moved, O::InPlace, O::InPlace, O::InPlace, O::LooseOverwritten,
                  O::LooseOverwritten},
     .alreadyHolding = {3, 4, 6},
     .moves = {MoveReason::SlotLength, MoveReason::Packed}},
    {.name = "LongLayoutLooseAndRefusedNumbers",
     .entryCount = 1366,
     .container = Container({{1206, Pattern(200, 1)},
                             {1207, Pattern(700, 2)},
                             {1207 + LOOSE_FILES, Pattern(10, 3)},
                             {2714, Pattern(10, 4)},
                             {2715, Pattern(10, 5)},
                             {0xFFFFFFFFu, Pattern(10, 6)},
                             {1209, Pattern(302, 0x42)}}),
     .outcomes = {O::Moved, O::LooseOverwritten, O::LooseMissing, O::LooseMissing, O::Refused, O::Refused,
                  O::LooseOverwritten},
     .alreadyHolding = {6},
     .moves = {MoveReason::SlotLength}},
    {.name = "EmptyRecordIsPassedOver",
     .entryCount = 1207,
     .container = WithEmptyRecord,
     .outcomes = {O::InPlace, O::Skipped, O::LooseOverwritten}},
    {.name = "PayloadCutShortStopsTheRun",
     .entryCount = 1207,
     .container = SecondPayloadCut,
     .outcomes = {O::InPlace, O::PayloadUnreadable, O::NotReached}},
    {.name = "LooseFileNotOpenable",
     .entryCount = 1207,
     .container = Container({{1207, Pattern(10, 1)}, {1208, Pattern(10, 2)}}),
     .outcomes = {O::LooseNotAFile, O::LooseOverwritten},
     .alter =
         [](const fs::path& directory) {
             // A directory where the loose file should be: no one can open it for writing.
             fs::remove(LoosePath(directory, 0));
             fs::create_directory(LoosePath(directory, 0));
         }},
    {.name = "NoSignature", .entryCount = 1207, .container = Unsigned, .outcomes = {}},
    {.name = "WrongVersion", .entryCount = 1207, .container = WrongVersion, .outcomes = {}},
    {.name = "TableBeyondEnd", .entryCount = 1207, .container = TableBeyondEnd, .outcomes = {}},
    {.name = "NoIndex",
     .entryCount = 1207,
     .container = Container({{0, Pattern(10, 1)}}),
     .outcomes = {O::NotReached},
     .alter = [](const fs::path& directory) { fs::remove(directory / "DATA0.RKV"); }},
    {.name = "IndexOneByteLong",
     .entryCount = 1207,
     .container = Container({{0, Pattern(10, 1)}}),
     .outcomes = {O::NotReached},
     .alter = [](const fs::path& directory) { testsupport::AppendFileBytes(directory / "DATA0.RKV", {0}); }},
    {.name = "NoDataFile",
     .entryCount = 1366,
     .container = Container({{0, Pattern(10, 1)}}),
     .outcomes = {O::NotReached},
     .alter = [](const fs::path& directory) { fs::remove(directory / "DATA1.RKV"); }},
    {.name = "HeldByAnotherRun",
     .entryCount = 1207,
     .container = Container({{0, Pattern(10, 1)}}),
     .outcomes = {O::NotReached},
     .held = true},
};

class PlanAgreesWithRun : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(PlanAgreesWithRun, TranscriptAndDataSize) {
    const AgreementCase& scenario = GetParam();
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(scenario.container);
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, scenario.entryCount);
    if (scenario.alter) {
        scenario.alter(directory);
    }
    const fs::path patcher = directory / testsupport::ExecutableFileName("patcher");

    std::unique_ptr<testsupport::CBackgroundProcess> holder;
    if (scenario.held) {
        holder = std::make_unique<testsupport::CBackgroundProcess>(
            testsupport::OwnExecutableDirectory() / testsupport::ExecutableFileName("lockholder"), directory);
        ASSERT_EQ(holder->ReadLine(), "held");
    }

    const auto before = e2e::Snapshot(directory);
    KeptPlan kept;
    ASSERT_NO_FATAL_FAILURE(MakePlan(patcher, directory, kept));
    const RunPlan& plan = kept.plan;
    EXPECT_TRUE(e2e::Snapshot(directory) == before) << "the plan changed a file";

    std::vector<PlanOutcome> outcomes;
    std::vector<std::uint32_t> holding;
    std::vector<MoveReason> moves;
    for (const RecordPlan& record : kept.records) {
        outcomes.push_back(record.outcome);
        if (record.alreadyHolds) {
            holding.push_back(record.tableIndex);
        }
        if (record.outcome == PlanOutcome::Moved) {
            moves.push_back(record.moveReason);
        }
    }
    EXPECT_EQ(outcomes, scenario.outcomes);
    EXPECT_EQ(holding, scenario.alreadyHolding);
    EXPECT_EQ(moves, scenario.moves);
    EXPECT_EQ(plan.archiveStatus == ArchiveOpenStatus::Held, scenario.held);

    const std::string& transcript = kept.transcript;
    e2e::ExpectPrinted(patch.Run(), transcript);
    if (plan.ArchiveOpens()) {
        EXPECT_EQ(plan.dataSizeAfter, fs::file_size(directory / "DATA1.RKV"));
        const bool printedSuccess = transcript.ends_with("Success!\n");
        EXPECT_EQ(plan.Succeeds(), printedSuccess);
    } else {
        EXPECT_FALSE(plan.Succeeds());
        EXPECT_TRUE(e2e::Snapshot(directory) == before) << "a refused run changed a file";
    }
    if (holder) {
        EXPECT_EQ(holder->Finish("\n"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PlanAgreesWithRun, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<AgreementCase>& param) {
                             return param.param.name;
                         });

// What the plan tells beyond the transcript: the bytes written and the space the run needs. Entries
// are 100 bytes long in 128-byte slots; loose file 0 is 2,432 bytes long.
struct SpaceCase {
    const char* name;
    Payloads payloads;
    std::uint64_t bytesWritten;
    std::int64_t dataGrowth;
    std::uint64_t spaceNeeded;
    std::vector<std::uint64_t> looseLengthsBefore = {}; // of the loose records, in table order
};

void PrintTo(const SpaceCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

const std::uint64_t LOOSE_0 = LooseFileBytes(Pattern(300, 0x40)).size();

const std::vector<SpaceCase> SPACE_CASES = {
    // The record already tells the length: only the payload is written, no fill and no record.
    {.name = "SameLengthInPlaceWritesOnlyThePayload",
     .payloads = {{1, Pattern(100, 1)}},
     .bytesWritten = 100,
     .dataGrowth = 0,
     .spaceNeeded = 0},
    // In place with 8 bytes of fill and a record; moved with 31 bytes of fill and a record; a loose
    // file that grows from 2,432 to 2,816 bytes.
    {.name = "InPlaceMovedAndLoose",
     .payloads = {{0, Pattern(120, 1)}, {3, Pattern(129, 2)}, {1207, Pattern(700, 3)}},
     .bytesWritten = (120 + 8 + 32) + (129 + 31 + 32) + LooseFileLength(700),
     .dataGrowth = 160,
     .spaceNeeded = 160 + (LooseFileLength(700) - LOOSE_0),
     .looseLengthsBefore = {LOOSE_0}},
    // The second record finds the loose file as the first left it, so its growth counts once.
    {.name = "SecondRecordForOneLooseFileStartsFromTheFirst",
     .payloads = {{1207, Pattern(700, 1)}, {1207, Pattern(1000, 2)}},
     .bytesWritten = LooseFileLength(700) + LooseFileLength(1000),
     .dataGrowth = 0,
     .spaceNeeded = LooseFileLength(1000) - LOOSE_0,
     .looseLengthsBefore = {LOOSE_0, LooseFileLength(700)}},
    // The second record of a moved entry stays in the slot the first gave it, at the end.
    {.name = "SecondRecordForOneEntryStaysAtItsNewPlace",
     .payloads = {{3, Pattern(129, 1)}, {3, Pattern(150, 2)}},
     .bytesWritten = (129 + 31 + 32) + (150 + 10 + 32),
     .dataGrowth = 160,
     .spaceNeeded = 160},
};

class PlanSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(PlanSpace, CountsBytesWrittenAndGrowth) {
    const SpaceCase& scenario = GetParam();
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(scenario.payloads));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    KeptPlan kept;
    ASSERT_NO_FATAL_FAILURE(
        MakePlan(directory / testsupport::ExecutableFileName("patcher"), directory, kept));
    const RunPlan& plan = kept.plan;
    ASSERT_TRUE(plan.Succeeds());

    std::vector<std::uint64_t> looseLengthsBefore;
    for (const RecordPlan& record : kept.records) {
        if (record.outcome == PlanOutcome::LooseOverwritten) {
            looseLengthsBefore.push_back(record.looseLengthBefore);
        }
    }
    EXPECT_EQ(plan.bytesWritten, scenario.bytesWritten);
    EXPECT_EQ(static_cast<std::int64_t>(plan.dataSizeAfter - plan.dataSizeBefore), scenario.dataGrowth);
    EXPECT_EQ(plan.spaceNeeded, scenario.spaceNeeded);
    EXPECT_EQ(looseLengthsBefore, scenario.looseLengthsBefore);

    // The run leaves the data file and the loose file as long as the plan said.
    e2e::ExpectPrinted(patch.Run(), kept.transcript);
    EXPECT_EQ(plan.dataSizeAfter, fs::file_size(directory / "DATA1.RKV"));
    if (!scenario.looseLengthsBefore.empty()) {
        EXPECT_EQ(kept.records.back().looseLengthAfter, fs::file_size(LoosePath(directory, 0)));
    }
}

INSTANTIATE_TEST_SUITE_P(Records, PlanSpace, ::testing::ValuesIn(SPACE_CASES),
                         [](const ::testing::TestParamInfo<SpaceCase>& param) { return param.param.name; });

// A volume with one byte too few for what the run needs: every record would go through, and still
// the run would fail.
TEST(RunPlan, FailsWhenTheVolumeLacksOneByte) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container({{3, Pattern(129, 1)}, {1207, Pattern(700, 2)}}));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    KeptPlan kept;
    ASSERT_NO_FATAL_FAILURE(
        MakePlan(directory / testsupport::ExecutableFileName("patcher"), directory, kept));
    RunPlan plan = kept.plan;
    ASSERT_GT(plan.spaceNeeded, 0u);

    plan.freeSpace = plan.spaceNeeded;
    EXPECT_TRUE(plan.SpaceSuffices());
    EXPECT_TRUE(plan.Succeeds());
    plan.freeSpace = plan.spaceNeeded - 1;
    EXPECT_FALSE(plan.SpaceSuffices());
    EXPECT_FALSE(plan.Succeeds());
}

} // namespace

// The kept lines read back exactly as they were added, whatever the run printed: records' lines
// kept in a few bytes, every other line as it is, in their order.
TEST(RunTranscript, GivesBackEveryLineInItsOrder) {
    const std::vector<std::vector<std::wstring>> runs = {
        {L"Processing patch 0\n", L"Done\n", L"Processing patch 4294967295\n", L"Failed\n",
         L"Patches failed: 1\n"},
        {L"Processing patch 3\n", L"Can't read patch data\n"},
        {L"Processing patch 3\n", L"Done\n", L"Done\n", L"Processing patch 03\n", L"Processing patch 7\n",
         L"Success!\n"},
        {L"Can't open DATA1.RKV\n"},
        {},
    };
    for (const std::vector<std::wstring>& lines : runs) {
        CRunTranscript transcript;
        std::string expected;
        for (const std::wstring& line : lines) {
            transcript.Add(line);
            expected += std::string(line.begin(), line.end());
        }
        std::string given;
        transcript.ForEach([&](std::string_view line) { given += line; });
        EXPECT_EQ(given, expected);
    }
}
