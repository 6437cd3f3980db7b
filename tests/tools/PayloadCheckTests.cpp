// Whether the archive holds a patch's payloads, before and after the real patcher ran it.

#include "NativeFileSystem.h"
#include "tests/tools/ArchiveFolder.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/engines/PayloadCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace {

// The engines read every file through the platform's own file system here.
CNativeFileSystem fileSystem;

using namespace tooltest;
using S = PayloadState;

struct CheckCase {
    const char* name;
    Payloads payloads;
    std::vector<PayloadState> before; // per record
    std::vector<PayloadState> after;
    bool inPlaceAfter;
    std::function<void(const fs::path&)> afterRun = nullptr; // changes the archive before the second check
};

void PrintTo(const CheckCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

const std::vector<CheckCase> CASES = {
    // Entry 1 already holds its payload; entry 2's first payload is replaced by its second.
    {"EveryKindOfTarget",
     {{0, Pattern(120, 1)},
      {1, EntryBytes(1)},
      {2, Pattern(300, 3)},
      {PACKED_ENTRY, Pattern(100, 4)},
      {2, Pattern(290, 5)},
      {1207, Pattern(5000, 6)},
      {1206, Pattern(97, 8)}},
     {S::Differs, S::Holds, S::Differs, S::Differs, S::Differs, S::Differs, S::Differs},
     {S::Holds, S::Holds, S::Differs, S::Holds, S::Holds, S::Holds, S::Holds},
     true},
    // Its bytes are those of the entry, but a packed entry is read through its packing.
    {"PackedEntryWithThePayloadsBytes",
     {{PACKED_ENTRY, EntryBytes(PACKED_ENTRY)}},
     {S::Differs},
     {S::Holds},
     true},
    {"RefusedNumberIsNeverInPlace",
     {{0, Pattern(10, 1)}, {2715, Pattern(10, 2)}},
     {S::Differs, S::Refused},
     {S::Holds, S::Refused},
     false},
    {"MissingLooseFile", {{1207 + LOOSE_FILES, Pattern(10, 1)}}, {S::LooseMissing}, {S::LooseMissing}, false},
    // A loose file cut short in its payload is there and differs: it is not missing.
    {"LooseFileCutShortAfterTheRun",
     {{1207, Pattern(5000, 6)}},
     {S::Differs},
     {S::Differs},
     false,
     [](const fs::path& directory) {
         fs::resize_file(LoosePath(directory, 0), sizeof(LooseFileHeader) + 100);
     }},
    {"LastPayloadDecides",
     {{4, Pattern(100, 1)}, {4, Pattern(100, 2)}, {1208, Pattern(10, 3)}, {1208, Pattern(10, 4)}},
     {S::Differs, S::Differs, S::Differs, S::Differs},
     {S::Differs, S::Holds, S::Differs, S::Holds},
     true},
};

std::vector<PayloadState> States(const PayloadCheck& check) {
    std::vector<PayloadState> states;
    for (std::uint32_t i = 0; i < check.RecordCount(); ++i) {
        states.push_back(check.Record(i).state);
    }
    return states;
}

class VerifyAroundARun : public ::testing::TestWithParam<CheckCase> {};

TEST_P(VerifyAroundARun, TellsWhatTheArchiveHolds) {
    const CheckCase& scenario = GetParam();
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(scenario.payloads));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    const std::wstring patcher = Wide(directory / testsupport::ExecutableFileName("patcher"));

    PayloadCheck check;
    ASSERT_TRUE(CheckPayloads(fileSystem, patcher, Wide(directory), check));
    EXPECT_EQ(States(check), scenario.before);
    EXPECT_FALSE(check.AllInPlace());

    ASSERT_TRUE(patch.Run().started);
    if (scenario.afterRun) {
        scenario.afterRun(directory);
    }
    ASSERT_TRUE(CheckPayloads(fileSystem, patcher, Wide(directory), check));
    EXPECT_EQ(States(check), scenario.after);
    EXPECT_EQ(check.AllInPlace(), scenario.inPlaceAfter);
}

INSTANTIATE_TEST_SUITE_P(Patches, VerifyAroundARun, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<CheckCase>& param) { return param.param.name; });

TEST(Verify, ArchiveThatCannotBeReadIsNotInPlace) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container({{0, Pattern(10, 1)}}));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    fs::remove(directory / "DATA1.RKV");
    PayloadCheck check;
    const Status checked = CheckPayloads(
        fileSystem, Wide(directory / testsupport::ExecutableFileName("patcher")), Wide(directory), check);
    EXPECT_EQ(check.archiveStatus, ArchiveOpenStatus::DataNotOpened);
    const fs::path data = directory / "DATA1.RKV";
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.Error().Text(), "cannot read the archive in '" + Arg(directory) + "': cannot open '" +
                                          Arg(data) + "': " + archivefolder::OpenFailureText(data));
    EXPECT_FALSE(check.AllInPlace());
}

} // namespace
