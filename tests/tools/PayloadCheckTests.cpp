// Whether the archive holds a patch's payloads, before and after the real patcher ran it.

#include "NativeFileSystem.h"
#include "tests/faultfs/FaultFileSystem.h"
#include "tests/support/ScratchFiles.h"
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

// A payload that cannot be read through is unreadable, whatever its target and however far the
// comparison read it, since a run stops at it.
TEST(Verify, PayloadWhoseReadFailsIsUnreadable) {
    constexpr std::uint64_t HEAD = 100; // a stand-in executable: the first payload starts here
    const struct {
        const char* name;
        Payloads payloads;
        PayloadState unfailed;
    } cases[] = {
        {"compared whole, in place", {{1, EntryBytes(1)}}, S::Holds},
        {"not compared: another size", {{1, Pattern(300, 2)}}, S::Differs},
        {"refused", {{2715, Pattern(10, 3)}}, S::Refused},
        {"loose file of another size", {{1207, Pattern(301, 4)}}, S::Differs},
    };
    CFaultFileSystem faults;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CScratchDirectory scratch;
        WriteArchive(scratch.Path(), 1207);
        Bytes file(HEAD, 0x90);
        const Bytes container = Container(c.payloads)(HEAD);
        file.insert(file.end(), container.begin(), container.end());
        const fs::path patch = scratch / "patch";
        testsupport::WriteFileBytes(patch, file);

        const auto check = [&](std::uint64_t failFrom) {
            faultfs::Reset();
            faultfs::FailAt(failFrom, FaultDuration::FromThenOn);
            faultfs::StartCounting();
            PayloadCheck result;
            // The patch and the archive open before the payloads are read.
            EXPECT_TRUE(CheckPayloads(faults, Wide(patch), Wide(scratch.Path()), result));
            faultfs::StopCounting();
            return result;
        };
        const PayloadCheck unfailed = check(0);
        ASSERT_EQ(States(unfailed), std::vector<PayloadState>{c.unfailed});
        // The first read of the payload, after the trailer and the table; everything fails from it on.
        std::uint64_t payloadRead = 0;
        for (std::size_t i = 0; i < faultfs::Calls().size() && payloadRead == 0; ++i) {
            const FaultCall& call = faultfs::Calls()[i];
            if (call.operation == FaultOperation::Read && call.path == Wide(patch) &&
                call.position == static_cast<std::int64_t>(HEAD)) {
                payloadRead = i + 1;
            }
        }
        ASSERT_NE(payloadRead, 0u);
        const PayloadCheck failed = check(payloadRead);
        faultfs::Reset();
        EXPECT_EQ(failed.containerStatus, ContainerStatus::Ready);
        EXPECT_EQ(States(failed), std::vector<PayloadState>{S::PayloadUnreadable});
        EXPECT_FALSE(failed.AllInPlace());
    }
}

} // namespace
