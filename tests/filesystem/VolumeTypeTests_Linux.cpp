// The volume type of a real FAT file system, served through FUSE as a user's stick is mounted here:
// the kernel names only FUSE, and the mount table names the server.

#include "NativeFileSystem.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// `started` is tested first because the exit code means nothing for a program that never ran.
bool Runs(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder) {
    const testsupport::ProcessResult result = testsupport::RunProcess(program, arguments, folder);
    return result.started && result.exitCode == 0;
}

TEST(VolumeType, FatThroughFuseIsToldAsFat) {
    const fs::path makeFat = "/usr/sbin/mkfs.vfat";
    const fs::path serve = "/usr/bin/fusefat";
    const fs::path unmount = "/usr/bin/fusermount";
    if (!fs::exists(makeFat) || !fs::exists(serve) || !fs::exists(unmount) ||
        access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "needs mkfs.vfat, fusefat, fusermount and access to /dev/fuse";
    }
    testsupport::CScratchDirectory scratch;
    const fs::path image = scratch / "fat.img";
    const fs::path mount = scratch / "mnt";
    fs::create_directory(mount);
    testsupport::WriteFileBytes(image, {});
    // Grows the empty file to 16 << 20 = 16777216 bytes (16 MiB), the room mkfs.vfat then formats;
    // resize_file needs the file to exist already.
    fs::resize_file(image, 16 << 20);
    ASSERT_TRUE(Runs(makeFat, {image.string()}, scratch.Path()));
    // A mount that fails is put down to the machine and skips the test, while a failed format
    // above fails it.
    if (!Runs(serve, {"-o", "rw+", image.string(), mount.string()}, scratch.Path())) {
        GTEST_SKIP() << "fusefat could not mount the image here";
    }
    CNativeFileSystem fileSystem;
    const ErrorOr<VolumeType> type = fileSystem.QueryVolumeType(mount.wstring().c_str());
    // The scratch folder lies outside the mount and serves as the counter-check: its type must
    // come from its own file system, not from the FUSE entry mounted beneath it.
    const ErrorOr<VolumeType> outside = fileSystem.QueryVolumeType(scratch.Path().wstring().c_str());
    // Both queries are done by now, and the assertions wait until after this line: a failing
    // ASSERT returns from the test at once and would leave the volume mounted.
    Runs(unmount, {"-u", mount.string()}, scratch.Path());
    ASSERT_TRUE(type);
    EXPECT_EQ(type->name, "fuse.fusefat");
    EXPECT_EQ(type->fileLimit, VolumeFileLimit::Below4GiB);
    ASSERT_TRUE(outside);
    EXPECT_NE(outside->name, "fuse.fusefat");
}

} // namespace
