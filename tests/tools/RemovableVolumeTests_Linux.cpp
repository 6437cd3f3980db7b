// patchtool and the patcher on the file systems of memory cards and drives shared with Windows,
// mounted through FUSE: exFAT and FAT refuse both a rename that may not replace and hard links, and
// number their files anew at each mount. Skipped, saying why, where the machine cannot mount them.

#include "tests/support/FuseVolume.h"
#include "tests/support/ScratchFiles.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/commandline/Verb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::CFuseVolume;
using testsupport::FuseVolumeKind;
using tooltest::ArchiveFiles;
using tooltest::Arg;
using tooltest::Listing;

constexpr std::uint64_t VOLUME_SIZE = 64 << 20;

#define SKIP_UNLESS_MOUNTED(volume)                                                                          \
    if (!(volume).Mounted()) {                                                                               \
        GTEST_SKIP() << (volume).Why();                                                                      \
    }

void RunOk(const std::vector<std::string>& arguments) {
    const tooltest::ToolResult result = tooltest::RunToolProcess(arguments);
    EXPECT_EQ(result.status, EXIT_OK) << arguments[0] << ": " << result.err;
    EXPECT_EQ(result.err, "") << arguments[0];
}

class OnVolume : public ::testing::TestWithParam<FuseVolumeKind> {};

// The outputs of diff, build and backup appear whole at their names, and nothing else is left: no
// temporary and no claim of a name.
TEST_P(OnVolume, EveryOutputIsWrittenWithoutForce) {
    CFuseVolume volume(GetParam(), VOLUME_SIZE);
    SKIP_UNLESS_MOUNTED(volume);
    testsupport::CScratchDirectory scratch;
    const fs::path set = scratch / "set";
    RunOk({"sample", Arg(set)});
    const fs::path out = volume.Root();
    RunOk({"diff", Arg(set), Arg(set / "modified"), "-o", Arg(out / "diffed")});
    RunOk({"build", "-o", Arg(out / "built"), "--list", Arg(set / "payloads" / "list.txt")});
    RunOk({"backup", Arg(out / "built"), Arg(set), "-o", Arg(out / "set.ptb")});
    EXPECT_EQ(Listing(out), (std::vector<std::string>{"built", "diffed", "set.ptb"}));
    EXPECT_EQ(fs::file_size(out / "built"), fs::file_size(out / "diffed"));
    const tooltest::ToolResult again = tooltest::RunToolProcess(
        {"build", "-o", Arg(out / "built"), "--list", Arg(set / "payloads" / "list.txt")});
    EXPECT_EQ(again.status, EXIT_FAILED) << "an existing output is replaced only with --force";
    EXPECT_EQ(again.err,
              "patchtool: '" + Arg(out / "built") + "' already exists; give --force to replace it\n");
}

// A card whose lock switch is on: the set is read-only. The run cannot open it and changes
// nothing, plan says why, and a backup of it is written elsewhere all the same.
TEST_P(OnVolume, ReadOnlySetIsBackedUpAndNotPatched) {
    CFuseVolume volume(GetParam(), VOLUME_SIZE);
    SKIP_UNLESS_MOUNTED(volume);
    testsupport::CScratchDirectory scratch;
    const fs::path set = volume.Root() / "set";
    const fs::path patch = scratch / "patch";
    RunOk({"sample", Arg(scratch / "made")});
    RunOk({"build", "-o", Arg(patch), "--list", Arg(scratch / "made" / "payloads" / "list.txt")});
    // Byte by byte: fusefat copies nothing by the kernel's own copy.
    fs::create_directories(set / "res");
    for (const fs::path name : {"DATA0.RKV", "DATA1.RKV"}) {
        testsupport::WriteFileBytes(set / name, testsupport::ReadFileBytes(scratch / "made" / name));
    }
    for (const fs::directory_entry& loose : fs::directory_iterator(scratch / "made" / "res")) {
        testsupport::WriteFileBytes(set / "res" / loose.path().filename(),
                                    testsupport::ReadFileBytes(loose.path()));
    }
    ASSERT_TRUE(volume.Remount(true)) << volume.Why();
    const tooltest::Files before = ArchiveFiles(set);

    const testsupport::ProcessResult ran = testsupport::RunProcess(patch, {}, set, "\n");
    EXPECT_EQ(ran.standardOutput.rfind("Can't open DATA1.RKV\n", 0), 0u) << ran.standardOutput;
    const tooltest::ToolResult planned = tooltest::RunToolProcess({"plan", Arg(patch), Arg(set)});
    EXPECT_EQ(planned.status, EXIT_NO);
    EXPECT_NE(planned.out.find("cannot be opened for writing: Read-only file system"), std::string::npos)
        << planned.out;
    RunOk({"backup", Arg(patch), Arg(set), "-o", Arg(scratch / "set.ptb")});
    EXPECT_TRUE(fs::exists(scratch / "set.ptb"));
    EXPECT_TRUE(ArchiveFiles(set) == before);
}

INSTANTIATE_TEST_SUITE_P(Removable, OnVolume, ::testing::Values(FuseVolumeKind::ExFat, FuseVolumeKind::Fat),
                         [](const auto& param) {
                             return param.param == FuseVolumeKind::ExFat ? "ExFat" : "Fat";
                         });

// FAT through FUSE writes every byte but refuses to set a file's length: the sample's loose file
// cannot take its payload, and the message says which file and why.
TEST(OnFatVolume, SampleNamesTheFileWhoseLengthIsRefused) {
    CFuseVolume volume(FuseVolumeKind::Fat, VOLUME_SIZE);
    SKIP_UNLESS_MOUNTED(volume);
    const fs::path set = volume.Root() / "set";
    const tooltest::ToolResult result = tooltest::RunToolProcess({"sample", Arg(set)});
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.err, "patchtool: cannot apply the sample payload of entry 1207 to '" +
                              Arg(set / "modified" / "res" / "D00000.bin") + "': Operation not permitted\n");
}

// The whole round trip of a patch maker and a user on an exFAT card, byte for byte and without
// --force: the sample, the patch by diff and by build, the backup, the run, verify, restore; then
// the card taken out and put back (its files numbered anew), the run and the restore once more.
TEST(OnExFatVolume, RoundTripSurvivesARemount) {
    CFuseVolume volume(FuseVolumeKind::ExFat, VOLUME_SIZE);
    SKIP_UNLESS_MOUNTED(volume);
    const fs::path set = volume.Root() / "set";
    const fs::path patch = volume.Root() / "patch";
    const fs::path backup = volume.Root() / "set.ptb";
    RunOk({"sample", Arg(set)});
    RunOk({"diff", Arg(set), Arg(set / "modified"), "-o", Arg(volume.Root() / "diffed")});
    RunOk({"build", "-o", Arg(patch), "--list", Arg(set / "payloads" / "list.txt")});
    RunOk({"backup", Arg(patch), Arg(set), "-o", Arg(backup)});
    const tooltest::Files original = ArchiveFiles(set);
    const tooltest::Files modified = ArchiveFiles(set / "modified");
    ASSERT_FALSE(original == modified);

    // The sample's modified set is what the built patch makes; the diff's patch carries the same
    // payloads in another order, so verify is its judge.
    const auto patchAndRestore = [&](const char* when) {
        const testsupport::ProcessResult ran = testsupport::RunProcess(patch, {}, set, "\n");
        EXPECT_EQ(ran.exitCode, 0) << when << ": " << ran.standardOutput << ran.standardError;
        EXPECT_NE(ran.standardOutput.find("Success!"), std::string::npos)
            << when << ": " << ran.standardOutput;
        EXPECT_TRUE(ArchiveFiles(set) == modified) << when << ": the run left other bytes than the patch's";
        RunOk({"verify", Arg(patch), Arg(set)});
        RunOk({"verify", Arg(volume.Root() / "diffed"), Arg(set)});
        const tooltest::ToolResult restored = tooltest::RunToolProcess({"restore", Arg(backup), Arg(set)});
        EXPECT_EQ(restored.status, EXIT_OK) << when << ": " << restored.err;
        EXPECT_EQ(restored.err.find("warning"), std::string::npos) << when << ": " << restored.err;
        EXPECT_TRUE(ArchiveFiles(set) == original) << when << ": the restore left other bytes";
        return restored.err;
    };
    EXPECT_EQ(patchAndRestore("first"), "");
    ASSERT_TRUE(volume.Remount()) << volume.Why();
    const std::string note = patchAndRestore("after the remount");
    // exFAT through FUSE numbers files anew at each mount; where the numbers came out alike there
    // is nothing to tell.
    if (!note.empty()) {
        EXPECT_EQ(note.rfind("patchtool: note: '" + Arg(backup) + "' was made of the archive in '", 0), 0u)
            << note;
        EXPECT_NE(note.find("a remount or a copy can cause it"), std::string::npos) << note;
    }
}

} // namespace
