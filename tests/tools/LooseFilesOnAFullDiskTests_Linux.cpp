// The real patcher on a disk too small for the loose files it grows: each one is, afterwards, its
// old bytes or its new ones, never a new header over old bytes, at every free-space level. The set
// lies on a tmpfs of its own (mounting one takes the right to mount: the test skips without it).

#include "tests/tools/ArchiveSets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace {

using namespace tooltest;

constexpr std::uint64_t PAGE = 4096;
constexpr std::uint32_t GROWN = 3;           // loose files the patch grows
constexpr std::uint32_t PAYLOAD = 50 * 4096; // each one's new payload

std::uint64_t FreeBytes(const fs::path& directory) {
    struct statvfs status {};
    EXPECT_EQ(statvfs(directory.c_str(), &status), 0);
    return std::uint64_t{status.f_bavail} * status.f_frsize;
}

TEST(LooseFilesOnAFullDisk, AreEachOldOrNewAtEveryFreeSpaceLevel) {
    testsupport::CScratchDirectory scratch;
    const fs::path set = scratch / "set";
    fs::create_directory(set);
    if (mount("tmpfs", set.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno)
                     << "): it takes the right to mount, as root has";
    }
    struct Unmount {
        const fs::path& at;
        ~Unmount() { EXPECT_EQ(umount2(at.c_str(), MNT_DETACH), 0) << std::strerror(errno); }
    } unmount{set};

    WriteArchive(set, 1207);
    const Files before = ArchiveFiles(set);
    Payloads payloads;
    Files after = before;
    for (std::uint32_t r = 0; r < GROWN; ++r) {
        payloads.push_back({1207 + r, Pattern(PAYLOAD, static_cast<std::uint8_t>(0x60 + r))});
        after[fs::path(LoosePath(set, r)).lexically_relative(set).generic_string()] =
            LooseFileBytes(payloads.back().second);
    }
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(payloads));
    const fs::path patcher = patch.Directory() / testsupport::ExecutableFileName("patcher");

    const auto pages = [](std::uint64_t bytes) { return (bytes + PAGE - 1) / PAGE * PAGE; };
    const std::string first = "res/D00000.bin";
    const std::uint64_t growth = pages(after.at(first).size()) - pages(before.at(first).size());
    const std::uint64_t step = growth / 4 / PAGE * PAGE; // free space comes in whole pages
    for (std::uint64_t level = 0; level <= (GROWN + 1) * growth; level += step) {
        SCOPED_TRACE("free: " + std::to_string(level) + " bytes, each loose file grows by " +
                     std::to_string(growth));
        fs::remove(set / "filler");
        for (const auto& [name, bytes] : before) {
            testsupport::WriteFileBytes(set / name, bytes);
        }
        const std::uint64_t free = FreeBytes(set);
        ASSERT_GE(free, level);
        testsupport::WriteFileBytes(set / "filler", Bytes(free - level, 0x5A));
        ASSERT_EQ(FreeBytes(set), level);

        testsupport::RunProcess(patcher, set, "\n");
        const Files now = ArchiveFiles(set);
        // The files that fit are written in their order; each that does not is left whole.
        const std::uint64_t fit = std::min<std::uint64_t>(GROWN, level / growth);
        for (std::uint32_t r = 0; r < GROWN; ++r) {
            const std::string name = fs::path(LoosePath(set, r)).lexically_relative(set).generic_string();
            EXPECT_TRUE(now.at(name) == (r < fit ? after : before).at(name))
                << name << " is "
                << (now.at(name) == after.at(name)    ? "new"
                    : now.at(name) == before.at(name) ? "old"
                                                      : "mixed");
        }
        EXPECT_TRUE(now.at("DATA0.RKV") == before.at("DATA0.RKV") &&
                    now.at("DATA1.RKV") == before.at("DATA1.RKV"));
    }
}

} // namespace
