// restore on a small file system, at every free-space level around what it needs: it completes
// byte for byte, or refuses having written nothing, and it completes wherever the space allows.
// The set lies on a tmpfs of its own (mounting one takes the right to mount: the tests skip
// without it); the patch and the backup lie elsewhere.

#include "NativeFileSystem.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/BackupOfSet.h"
#include "tools/patchtool/backup/BackupRestore.h"
#include "tools/patchtool/backup/BackupWriter.h"
#include "tools/patchtool/text/TextFormat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace {

using namespace tooltest;

constexpr std::uint64_t MIB = 0x100000;
constexpr std::uint64_t PAGE = 4096;

std::uint64_t FreeBytes(const fs::path& directory) {
    struct statvfs status {};
    EXPECT_EQ(statvfs(directory.c_str(), &status), 0);
    return std::uint64_t{status.f_bavail} * status.f_frsize;
}

struct SpaceCase {
    const char* name;
    std::uint64_t appended; // what the patch adds to the data file, which the restore cuts first
};

void PrintTo(const SpaceCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

// The patch shrinks loose file 0 by 3 MiB and appends to the data file.
const SpaceCase CASES[] = {
    {"CutFreesMoreThanTheLooseFileTakes", 3 * MIB + MIB / 2},
    {"CutFreesLessThanTheLooseFileTakes", MIB},
};

class RestoreOnASmallDisk : public ::testing::TestWithParam<SpaceCase> {
protected:
    void SetUp() override {
        fs::create_directory(set);
        if (mount("tmpfs", set.c_str(), "tmpfs", 0, "size=8m") != 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno)
                         << "): it takes the right to mount, as root has";
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            EXPECT_EQ(umount2(set.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }

    // Fills the file system up to `level` bytes free, in whole pages.
    void LeaveFree(std::uint64_t level) {
        const std::uint64_t free = FreeBytes(set);
        ASSERT_GE(free, level);
        testsupport::WriteFileBytes(set / "filler", Bytes(free - level, 0x5A));
        ASSERT_EQ(FreeBytes(set), level);
    }

    testsupport::CScratchDirectory scratch;
    fs::path set = scratch / "set";
    bool mounted = false;
};

TEST_P(RestoreOnASmallDisk, CompletesWhereTheSpaceAllowsAndElseWritesNothing) {
    WriteArchive(set, 1207);
    testsupport::WriteFileBytes(LoosePath(set, 0), LooseFileBytes(Pattern(3 * MIB, 0x40)));
    const Files before = ArchiveFiles(set);

    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container({{1207, Pattern(100, 1)}, {5, Pattern(GetParam().appended, 2)}}));
    const fs::path patcher = patch.Directory() / testsupport::ExecutableFileName("patcher");
    const fs::path backup = scratch / "set.ptb";
    const Status backedUp = WriteBackupFor(patcher, set, backup, 0);
    ASSERT_TRUE(backedUp) << backedUp.Error().what;
    const testsupport::ProcessResult run = testsupport::RunProcess(patcher, set, "\n");
    ASSERT_NE(run.standardOutput.find("Success!"), std::string::npos) << run.standardOutput;
    const Files patched = ArchiveFiles(set);

    // In whole pages, as tmpfs takes them: what the loose file grows by, less what the cut frees.
    const auto pages = [](std::uint64_t bytes) { return (bytes + PAGE - 1) / PAGE * PAGE; };
    const std::uint64_t growth =
        pages(before.at("res/D00000.bin").size()) - pages(patched.at("res/D00000.bin").size());
    const std::uint64_t cut = pages(patched.at("DATA1.RKV").size()) - pages(before.at("DATA1.RKV").size());
    const std::uint64_t need = growth > cut ? growth - cut : 0;

    std::vector<std::uint64_t> levels = {0};
    for (std::uint64_t level = need > 8 * PAGE ? need - 8 * PAGE : PAGE; level <= need + 8 * PAGE;
         level += PAGE) {
        levels.push_back(level);
    }
    for (const std::uint64_t level : levels) {
        SCOPED_TRACE("free: " + std::to_string(level) + " bytes, the restore needs " + std::to_string(need));
        fs::remove(set / "filler");
        // The patched set again, each file rewritten in place so that it stays the file backed up.
        for (const auto& [name, bytes] : patched) {
            testsupport::WriteFileBytes(set / name, bytes);
        }
        LeaveFree(level);
        CNativeFileSystem fileSystem;
        const Expected<RestoreResult> restored =
            RestoreBackup(fileSystem, Wide(backup), Wide(set), RestoreOptions{});
        if (level >= need) {
            EXPECT_TRUE(restored) << restored.Error().what;
            EXPECT_TRUE(ArchiveFiles(set) == before) << "the restore said it restored";
        } else {
            ASSERT_FALSE(restored);
            EXPECT_FALSE(restored.Error().incomplete) << restored.Error().what;
            EXPECT_NE(restored.Error().what.find("free " + GroupedNumber(need - level) + " more bytes"),
                      std::string::npos)
                << restored.Error().what;
            EXPECT_TRUE(ArchiveFiles(set) == patched) << "a refused restore wrote";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreOnASmallDisk, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<SpaceCase>& param) { return param.param.name; });

} // namespace
