// Every operation of backup, restore, plan and diff made to fail in turn, N = 1, 2, 3, ... until the
// verb makes fewer than N, through the fault-injecting file system. A failed restore leaves the set
// where running restore again completes it byte for byte, or refuses having written nothing, and
// one that says it restored has; a
// failed backup leaves no backup file and the set as it was; plan writes nothing and either fails
// or says what it says without faults; diff fails with a message and leaves no patch, or writes
// the patch it writes without faults.

#include "tests/faultfs/FaultFileSystem.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/commandline/Verb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

namespace {

using namespace tooltest;

void PutFiles(const fs::path& directory, const Files& files) {
    for (const auto& [name, bytes] : files) {
        testsupport::WriteFileBytes(directory / name, bytes);
    }
}

// In place, moved, packed, repeated, and a loose file; one payload too long for the read-ahead
// window, so that a single failed read of it is not read again.
const Payloads PATCH = {{0, Pattern(120, 1)},   {1, Pattern(100, 2)},
                        {2, Pattern(20000, 3)}, {PACKED_ENTRY, Pattern(100, 4)},
                        {1, Pattern(90, 5)},    {1207, Pattern(5000, 6)}};

// The plan's text without the free space figure, which other programs on the machine change.
std::string WithoutFreeSpace(std::string text) {
    const std::size_t free = text.find("free: ");
    if (free != std::string::npos) {
        text.erase(free, text.find(" bytes", free) - free);
    }
    return text;
}

// An output whose folder did not confirm its new name is removed; failing from then on, the file
// system refuses that too, and the output stays beside the failure told.
bool FolderSyncFailedFirst() {
    for (const FaultCall& call : faultfs::Calls()) {
        if (call.failed) {
            return call.operation == FaultOperation::SyncDirectory;
        }
    }
    return false;
}

// What a failed run may leave in the output's folder: nothing, but where the file system refuses
// every removal from the fault on.
bool MayLeave(const std::string& name, const fs::path& output, FaultDuration duration) {
    const std::string own = output.filename().string();
    return duration == FaultDuration::FromThenOn &&
           (name.starts_with("." + own + ".patchtool-") || (name == own && FolderSyncFailedFirst()));
}

struct FaultCase {
    const char* name;
    FaultDuration duration;
    ShortTransfer transfer;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

const FaultCase FAULTS[] = {
    {"OnceNothingMoves", FaultDuration::Once, ShortTransfer::Nothing},
    {"FromThenOnHalfMoves", FaultDuration::FromThenOn, ShortTransfer::Half},
};

class VerbUnderFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        patch.InstallPatcher(Container(PATCH));
        WriteArchive(directory, 1207);
        before = ArchiveFiles(directory);
    }

    // The verb with operation `number` failing; 0 fails nothing.
    ToolResult RunFailingAt(std::uint64_t number, const std::vector<std::string>& arguments) {
        faultfs::Reset();
        faultfs::FailAt(number, GetParam().duration, GetParam().transfer);
        faultfs::StartCounting();
        ToolResult result = RunTool(faulty, arguments, testsupport::OwnExecutableDirectory());
        faultfs::StopCounting();
        return result;
    }

    std::string PatcherArg() const {
        return Arg(patch.Directory() / testsupport::ExecutableFileName("patcher"));
    }

    e2e::CPatchDirectory patch;
    fs::path directory = patch.Directory().Path();
    testsupport::CScratchDirectory spare;
    CFaultFileSystem faulty;
    Files before;
};

TEST_P(VerbUnderFaults, RestoreCompletesWhenRunAgainOrWritesNothing) {
    const fs::path backup = spare / "set.ptb";
    ASSERT_EQ(RunTool({"backup", PatcherArg(), Arg(directory), "-o", Arg(backup)}).status, EXIT_OK);
    ASSERT_TRUE(patch.Run().started);
    const Files patched = ArchiveFiles(directory);
    ASSERT_NE(patched, before) << "the patch changed nothing";
    const std::vector<std::string> restore = {"restore", Arg(backup), Arg(directory)};

    // The operations a fault can reach, from a clean restore: an open that the platform refuses
    // anyway (a loose file's name that the restore looks for and that is not there) fails either way.
    PutFiles(directory, patched);
    const ToolResult clean = RunFailingAt(0, restore);
    ASSERT_EQ(clean.status, EXIT_OK) << clean.err;
    ASSERT_TRUE(ArchiveFiles(directory) == before);
    std::vector<std::uint64_t> reachable;
    for (std::size_t i = 0; i < faultfs::Calls().size(); ++i) {
        const FaultCall& call = faultfs::Calls()[i];
        if (call.operation != FaultOperation::Open || call.moved != 0) {
            reachable.push_back(i + 1);
        }
    }
    EXPECT_GT(reachable.size(), 20u) << "a restore makes more operations than that";

    for (const std::uint64_t n : reachable) {
        PutFiles(directory, patched);
        const ToolResult result = RunFailingAt(n, restore);
        if (result.status != EXIT_OK && result.err.find("nothing was written") != std::string::npos) {
            EXPECT_TRUE(ArchiveFiles(directory) == patched) << "operation " << n << ": " << result.err;
            continue;
        }
        // A restore that says it restored has read the set back: it holds, whatever the fault did.
        if (result.status == EXIT_OK) {
            EXPECT_TRUE(ArchiveFiles(directory) == before) << "operation " << n << ": " << result.out;
        }
        // Stopped part-way: a second run without faults completes it.
        const ToolResult again = RunTool(restore);
        EXPECT_EQ(again.status, EXIT_OK) << "operation " << n << ": " << result.err << again.err;
        EXPECT_TRUE(ArchiveFiles(directory) == before) << "operation " << n << ": " << result.err;
    }
}

TEST_P(VerbUnderFaults, DiffFailsLeavingNoPatchOrWritesTheSamePatch) {
    // Ten entries, entry 3 rewritten in place, entry 5 grown past its slot, loose file 1 holding
    // another payload. The others are empty, so that each run makes few operations.
    testsupport::CScratchDirectory sets;
    const fs::path original = sets / "original";
    const fs::path modified = sets / "modified";
    for (const fs::path& folder : {original, modified}) {
        fs::create_directories(folder);
        WriteArchive(folder, 1207);
        Bytes index = testsupport::ReadFileBytes(folder / "DATA0.RKV");
        std::fill(index.begin() + 10 * sizeof(ArchiveEntry), index.end(), std::uint8_t{0});
        testsupport::WriteFileBytes(folder / "DATA0.RKV", index);
    }
    Bytes data = testsupport::ReadFileBytes(modified / "DATA1.RKV");
    const Bytes rewritten = Pattern(100, 9);
    std::copy(rewritten.begin(), rewritten.end(), data.begin() + std::ptrdiff_t{ENTRY_SLOT} * 3);
    const Bytes grown = Pattern(300, 10);
    const ArchiveEntry grownRecord{data.size(), grown.size(), grown.size(), 0};
    data.insert(data.end(), grown.begin(), grown.end());
    testsupport::WriteFileBytes(modified / "DATA1.RKV", data);
    Bytes index = testsupport::ReadFileBytes(modified / "DATA0.RKV");
    std::memcpy(index.data() + 5 * sizeof(ArchiveEntry), &grownRecord, sizeof(grownRecord));
    testsupport::WriteFileBytes(modified / "DATA0.RKV", index);
    testsupport::WriteFileBytes(LoosePath(modified, 1), LooseFileBytes(Pattern(400, 11)));

    const fs::path output = spare / testsupport::ExecutableFileName("patch");
    const std::vector<std::string> arguments = {"diff", Arg(original), Arg(modified), "-o", Arg(output)};
    const ToolResult clean = RunTool(arguments);
    ASSERT_EQ(clean.status, EXIT_OK) << clean.err;
    const Bytes patchBytes = testsupport::ReadFileBytes(output);
    fs::remove(output);

    for (std::uint64_t n = 1;; ++n) {
        const ToolResult result = RunFailingAt(n, arguments);
        if (faultfs::FaultsInjected() == 0) {
            EXPECT_EQ(result.status, EXIT_OK) << result.err;
            EXPECT_GT(n, 20u) << "a diff makes more operations than that";
            break;
        }
        if (result.status != EXIT_OK) {
            EXPECT_TRUE(result.err.starts_with("patchtool: ")) << "operation " << n << ": " << result.err;
            for (const std::string& name : Listing(spare.Path())) {
                EXPECT_TRUE(MayLeave(name, output, GetParam().duration))
                    << "operation " << n << " left " << name << ": " << result.err;
                fs::remove(spare / name);
            }
            continue;
        }
        EXPECT_EQ(result.out, clean.out) << "operation " << n;
        EXPECT_TRUE(testsupport::ReadFileBytes(output) == patchBytes) << "operation " << n;
        fs::remove(output);
    }
}

// A fault while the plan reads the patch or the archive fails the backup: a walk cut short would
// save only what it reached, while the real run changes more.
TEST_P(VerbUnderFaults, BackupLeavesNoFileAndTheSetAsItWas) {
    const fs::path backup = spare / "set.ptb";
    const std::vector<std::string> arguments = {"backup", PatcherArg(), Arg(directory), "-o", Arg(backup)};
    for (std::uint64_t n = 1;; ++n) {
        const ToolResult result = RunFailingAt(n, arguments);
        EXPECT_TRUE(ArchiveFiles(directory) == before) << "operation " << n;
        if (faultfs::FaultsInjected() == 0) {
            EXPECT_EQ(result.status, EXIT_OK) << result.err;
            EXPECT_GT(n, 20u) << "a backup makes more operations than that";
            break;
        }
        if (result.status != EXIT_OK) {
            for (const std::string& name : Listing(spare.Path())) {
                EXPECT_TRUE(MayLeave(name, backup, GetParam().duration))
                    << "operation " << n << " left " << name << ": " << result.err;
                fs::remove(spare / name);
            }
            continue;
        }
        // A fault the backup could bear: what it wrote must restore the set.
        ASSERT_TRUE(patch.Run().started);
        const ToolResult restored = RunTool({"restore", Arg(backup), Arg(directory)});
        EXPECT_EQ(restored.status, EXIT_OK) << "operation " << n << ": " << restored.err << result.out;
        EXPECT_TRUE(ArchiveFiles(directory) == before) << "operation " << n;
        PutFiles(directory, before);
        fs::remove(backup);
    }
}

// A failed size query of the data file must not read as an empty data file, nor a failed read of
// the loose file's old bytes change what the plan says it writes.
TEST_P(VerbUnderFaults, PlanWritesNothingAndFailsOrAgrees) {
    const std::vector<std::string> arguments = {"plan", PatcherArg(), Arg(directory)};
    const ToolResult clean = RunTool(arguments);
    ASSERT_EQ(clean.status, EXIT_OK) << clean.err;
    for (std::uint64_t n = 1;; ++n) {
        const ToolResult result = RunFailingAt(n, arguments);
        EXPECT_TRUE(ArchiveFiles(directory) == before) << "operation " << n;
        if (faultfs::FaultsInjected() == 0) {
            EXPECT_EQ(WithoutFreeSpace(result.out), WithoutFreeSpace(clean.out));
            break;
        }
        EXPECT_TRUE(result.status != EXIT_OK || WithoutFreeSpace(result.out) == WithoutFreeSpace(clean.out))
            << "operation " << n << " failed, and the plan said otherwise:\n"
            << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, VerbUnderFaults, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

// A patch whose reads fail is named as unreadable, never as one that carries no patch data.
TEST(ContainerReadFault, ListAndCheckNameTheFailedRead) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container({{3, Pattern(129, 1)}}));
    const std::string patcher = Arg(patch.Directory() / testsupport::ExecutableFileName("patcher"));
    for (const char* verb : {"list", "check"}) {
        CFaultFileSystem volume;
        faultfs::Reset();
        faultfs::FailEach(FaultOperation::Read);
        faultfs::StartCounting();
        const ToolResult result = RunTool(volume, {verb, patcher});
        faultfs::Reset();
        EXPECT_EQ(result.status, EXIT_FAILED) << verb;
        EXPECT_NE(result.err.find("cannot read '" + patcher + "'"), std::string::npos)
            << verb << ": " << result.err;
        EXPECT_EQ(result.err.find("patch data"), std::string::npos) << verb << ": " << result.err;
    }
}

} // namespace
