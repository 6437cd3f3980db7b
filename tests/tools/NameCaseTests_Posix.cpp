// A set whose names differ in case from the built-in ones, as an installer or a copy from Windows
// leaves it, through the real patcher and the real patchtool: found, written under the names found,
// no second spelling made, and two spellings of one name refused with both named.

#include "tests/e2e/PatchDirectory.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace tooltest;

// Entry 3 moves to the end of the data file, entry 5 is rewritten in place and loose file 1 is
// rewritten: every kind of write, to each of the three names.
const Payloads PAYLOADS = {{3, Pattern(129, 1)}, {5, Pattern(100, 2)}, {1207 + 1, Pattern(500, 3)}};

const std::string SUCCESS =
    "Processing patch 3\nDone\nProcessing patch 5\nDone\nProcessing patch 1208\nDone\nSuccess!\n";

// The set of WriteArchive under the names a copy from Windows may give it.
void RenameAsACopyMay(const fs::path& directory) {
    fs::rename(directory / "DATA0.RKV", directory / "data0.rkv");
    fs::rename(directory / "DATA1.RKV", directory / "Data1.Rkv");
    fs::rename(directory / "res", directory / "RES");
    for (std::uint32_t r = 0; r < LOOSE_FILES; ++r) {
        char upper[16];
        char lower[16];
        std::snprintf(upper, sizeof(upper), "D%05u.bin", r);
        std::snprintf(lower, sizeof(lower), "d%05u.BIN", r);
        fs::rename(directory / "RES" / upper, directory / "RES" / lower);
    }
}

class NameCaseRun : public ::testing::Test {
protected:
    void SetUp() override {
        patch.InstallPatcher(Container(PAYLOADS));
        WriteArchive(reference.Path(), 1207);
        WriteArchive(directory, 1207);
        RenameAsACopyMay(directory);
    }

    std::string Patcher() const { return Arg(patch.Directory() / "patcher"); }

    e2e::CPatchDirectory patch;
    fs::path directory = patch.Directory().Path();
    testsupport::CScratchDirectory reference;
};

// The Linux patcher does what the Windows one does in such a folder, byte for byte, and patchtool
// sees, backs up and restores the set under its own names.
TEST_F(NameCaseRun, SetIsPatchedAndRestoredUnderTheNamesFound) {
    const ToolResult described = RunToolProcess({"describe", Arg(directory)});
    EXPECT_EQ(described.status, EXIT_OK) << described.err;
    const ToolResult planned = RunToolProcess({"plan", Patcher(), Arg(directory), "--transcript"});
    EXPECT_EQ(planned.status, EXIT_OK) << planned.err;
    EXPECT_EQ(planned.out, SUCCESS);
    testsupport::CScratchDirectory backups;
    const ToolResult backedUp =
        RunToolProcess({"backup", Patcher(), Arg(directory), "-o", Arg(backups / "set.ptb")});
    ASSERT_EQ(backedUp.status, EXIT_OK) << backedUp.err;
    const auto before = e2e::Snapshot(directory);

    e2e::ExpectPrinted(patch.Run(), SUCCESS);
    // The same run in a set under the built-in names leaves the same bytes, under those names.
    e2e::CPatchDirectory built;
    built.InstallPatcher(Container(PAYLOADS));
    WriteArchive(built.Directory().Path(), 1207);
    e2e::ExpectPrinted(built.Run(), SUCCESS);
    const auto patched = e2e::Snapshot(directory);
    const auto expected = e2e::Snapshot(built.Directory().Path());
    EXPECT_EQ(patched.at("data0.rkv"), expected.at("DATA0.RKV"));
    EXPECT_EQ(patched.at("Data1.Rkv"), expected.at("DATA1.RKV"));
    EXPECT_EQ(patched.at("RES/d00001.BIN"), expected.at("res/D00001.bin"));
    EXPECT_NE(patched.at("RES/d00001.BIN"), before.at("RES/d00001.BIN"));
    EXPECT_EQ(e2e::Names(patched), e2e::Names(before)) << "a second spelling was made";

    const ToolResult restored = RunToolProcess({"restore", Arg(backups / "set.ptb"), Arg(directory)});
    EXPECT_EQ(restored.status, EXIT_OK) << restored.err;
    EXPECT_TRUE(e2e::Snapshot(directory) == before);
}

// Two spellings of the data file and none as built in: the patcher fails as on a missing file,
// and patchtool names both.
TEST_F(NameCaseRun, TwoSpellingsOfANameAreRefusedAndNamed) {
    testsupport::CopyFile(directory / "Data1.Rkv", directory / "DATA1.rkv");
    const auto before = e2e::Snapshot(directory);
    e2e::ExpectPrinted(patch.Run(), "Can't open DATA1.RKV\n");
    EXPECT_TRUE(e2e::Snapshot(directory) == before);

    const std::string both = "'" + (directory / "DATA1.rkv").string() + "' and '" +
                             (directory / "Data1.Rkv").string() + "' differ from its name in case alone";
    const ToolResult planned = RunToolProcess({"plan", Patcher(), Arg(directory)});
    EXPECT_EQ(planned.status, EXIT_NO);
    EXPECT_NE(planned.out.find(both), std::string::npos) << planned.out;
    const ToolResult described = RunToolProcess({"describe", Arg(directory)});
    EXPECT_NE((described.out + described.err).find(both), std::string::npos)
        << described.out << described.err;
    EXPECT_TRUE(e2e::Snapshot(directory) == before);
}

} // namespace
