// A patch and a backup made by release 1.0.0, kept beside the tests: today's patcher applies the
// patch as that release did, today's patchtool restores the backup, and today's backup of the same
// set has the same bytes, checked field by field against values computed apart from the code (with
// Python's struct, zlib and python3-xxhash, from the format's description).

#include "tests/e2e/PatchDirectory.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using tooltest::Arg;
using tooltest::RunTool;

fs::path Kept() {
    return testsupport::OwnExecutableDirectory() / "fixtures" / "kept-1.0.0";
}

// The container's positions count from here: the patcher is padded with zero bytes up to it.
constexpr std::uint64_t KEPT_CONTAINER_BASE = 16u << 20;

// Today's patcher carrying the kept container.
fs::path MakeKeptPatch(const fs::path& directory) {
    Bytes patch = testsupport::ReadFileBytes(tooltest::PatcherPath());
    if (patch.size() > KEPT_CONTAINER_BASE) {
        ADD_FAILURE() << "the patcher is longer than the kept container's base";
        return {};
    }
    patch.resize(KEPT_CONTAINER_BASE, 0);
    const Bytes container = testsupport::ReadFileBytes(Kept() / "patch-container.bin");
    patch.insert(patch.end(), container.begin(), container.end());
    const fs::path path = directory / testsupport::ExecutableFileName("kept-patch");
    testsupport::WriteFileBytes(path, patch);
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    return path;
}

fs::path CopyOf(const fs::path& set, const fs::path& to) {
    fs::copy(set, to, fs::copy_options::recursive);
    return to;
}

TEST(KeptPatch, TodaysPatcherAppliesItAsTheReleaseDid) {
    const testsupport::CScratchDirectory scratch;
    const fs::path patch = MakeKeptPatch(scratch.Path());
    const fs::path target = CopyOf(Kept() / "set", scratch / "target");

    const tooltest::ToolResult checked = RunTool({"check", Arg(patch)});
    EXPECT_EQ(checked.status, EXIT_OK) << checked.out << checked.err;
    e2e::ExpectPrinted(testsupport::RunProcess(patch, {}, target, "\n"),
                       "Processing patch 3\nDone\nProcessing patch 7\nDone\nProcessing patch 4\nDone\n"
                       "Processing patch 1207\nDone\nProcessing patch 1208\nDone\nSuccess!\n");
    EXPECT_TRUE(e2e::Snapshot(target) == e2e::Snapshot(Kept() / "patched"));
}

TEST(KeptBackup, TodaysPatchtoolRestoresIt) {
    const testsupport::CScratchDirectory scratch;
    const fs::path target = CopyOf(Kept() / "patched", scratch / "target");
    const fs::path backup = Kept() / "backup.ptb";
    const tooltest::ToolResult listed = RunTool({"list", Arg(backup)});
    EXPECT_EQ(listed.status, EXIT_OK) << listed.out << listed.err;
    // A copy of the set the backup was made of: known by the set's checksums, without --force.
    const tooltest::ToolResult restored = RunTool({"restore", Arg(backup), Arg(target)});
    EXPECT_EQ(restored.status, EXIT_OK) << restored.out << restored.err;
    EXPECT_TRUE(e2e::Snapshot(target) == e2e::Snapshot(Kept() / "set"));
}

std::uint32_t Crc32(const Bytes& bytes, std::size_t from, std::size_t to) {
    return static_cast<std::uint32_t>(crc32(0, bytes.data() + from, static_cast<uInt>(to - from)));
}

template <typename T> T At(const Bytes& bytes, std::size_t position) {
    T value{};
    if (position + sizeof(T) <= bytes.size()) {
        std::memcpy(&value, bytes.data() + position, sizeof(T));
    }
    return value;
}

// A backup file cut along its layout: a 64-byte header, parts of a 24-byte head (kind, reserved,
// target, length), the bytes and their CRC-32, and a 16-byte trailer.
struct BackupPart {
    std::uint32_t kind;
    std::uint64_t target;
    Bytes bytes;
    std::uint32_t crc;
};

std::vector<BackupPart> Parts(const Bytes& file) {
    std::vector<BackupPart> parts;
    std::size_t at = 64;
    for (std::uint32_t i = 0; i < At<std::uint32_t>(file, 48) && at + 24 <= file.size(); ++i) {
        const auto length = static_cast<std::size_t>(At<std::uint64_t>(file, at + 16));
        if (at + 24 + length + 4 > file.size()) {
            break;
        }
        parts.push_back({At<std::uint32_t>(file, at), At<std::uint64_t>(file, at + 8),
                         Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 24),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 24 + length)),
                         At<std::uint32_t>(file, at + 24 + length)});
        at += 24 + length + 4;
    }
    return parts;
}

constexpr std::uint32_t ORIGIN_PART = 5;

// The kept set backed up for the kept patch: today's backup and the kept one against the known values.
TEST(GoldenBackup, OfTheKeptSetHasTheKnownBytes) {
    const testsupport::CScratchDirectory scratch;
    const fs::path patch = MakeKeptPatch(scratch.Path());
    const fs::path target = CopyOf(Kept() / "set", scratch / "target");
    const fs::path fresh = scratch / "fresh.ptb";
    const tooltest::ToolResult made = RunTool({"backup", "-q", Arg(patch), Arg(target), "-o", Arg(fresh)});
    ASSERT_EQ(made.status, EXIT_OK) << made.out << made.err;

    // The parts in order: kind, target, length, CRC-32 of the bytes; the origin's bytes depend on
    // where and when the backup was made.
    const struct {
        std::uint32_t kind;
        std::uint64_t target;
        std::size_t length;
        std::uint32_t crc;
    } goldenParts[] = {
        {1, 0, 38624, 0xb0e43152}, // the index file
        {2, 0, 12, 0x15d622dc},    // entries 3, 4 and 7
        {5, 0, 0, 0},              // the origin
        {6, 0, 24, 0x143374e5},    // one region of 1 MiB: xxh3 0x8ed50fd1f6d0b188
        {7, 0, 72, 0x63c7eba9},    // the three loose files' lengths and xxh3
        {3, 224, 128, 0x1bccca75}, // entry 3's slot, rewritten in place
        {4, 0, 2432, 0x62915b1d},  // res/D00000.bin
        {4, 1, 2432, 0x24fe7851},  // res/D00001.bin
    };
    const Bytes kept = testsupport::ReadFileBytes(Kept() / "backup.ptb");
    const Bytes today = testsupport::ReadFileBytes(fresh);
    for (const Bytes* file : {&kept, &today}) {
        SCOPED_TRACE(file == &kept ? "kept" : "today's");
        ASSERT_GE(file->size(), 80u);
        EXPECT_EQ(Bytes(file->begin(), file->begin() + 16),
                  (Bytes{'P', 'T', 'B', 'A', 'C', 'K', 'U', 'P', 3, 0, 0, 0, 64, 0, 0, 0}));
        EXPECT_EQ(At<std::uint64_t>(*file, 24), 2176u);       // dataSize
        EXPECT_EQ(At<std::uint32_t>(*file, 32), 1207u);       // entryCount
        EXPECT_EQ(At<std::uint32_t>(*file, 36), 0xb0e43152u); // indexCrc
        EXPECT_EQ(At<std::uint32_t>(*file, 40), 0x0fad2f8eu); // untouchedIndexCrc
        EXPECT_EQ(At<std::uint32_t>(*file, 44), 0x8dab65c8u); // dataSampleCrc: the whole file, once
        EXPECT_EQ(At<std::uint32_t>(*file, 48), 8u);          // partCount
        EXPECT_EQ(At<std::uint32_t>(*file, 52), 5u);          // patchRecordCount
        EXPECT_EQ(At<std::uint32_t>(*file, 56), 0x031d3152u); // patchTableCrc
        EXPECT_EQ(At<std::uint32_t>(*file, 60), Crc32(*file, 0, 60));
        const std::vector<BackupPart> parts = Parts(*file);
        ASSERT_EQ(parts.size(), std::size(goldenParts));
        std::size_t end = 64;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE("part " + std::to_string(i));
            EXPECT_EQ(parts[i].kind, goldenParts[i].kind);
            EXPECT_EQ(parts[i].target, goldenParts[i].target);
            EXPECT_EQ(parts[i].crc, Crc32(parts[i].bytes, 0, parts[i].bytes.size()));
            if (parts[i].kind != ORIGIN_PART) {
                EXPECT_EQ(parts[i].bytes.size(), goldenParts[i].length);
                EXPECT_EQ(parts[i].crc, goldenParts[i].crc);
            } else {
                EXPECT_EQ(At<std::uint32_t>(parts[i].bytes, 0), 4u); // index, data file, two loose files
                EXPECT_EQ(parts[i].bytes.size(), 8 + 4 * 16 + At<std::uint32_t>(parts[i].bytes, 4));
            }
            end += 24 + parts[i].bytes.size() + 4;
        }
        EXPECT_EQ(file->size(), end + 16);
        EXPECT_EQ(At<std::uint64_t>(*file, end), file->size()); // fileLength
        EXPECT_EQ(At<std::uint32_t>(*file, end + 8), Crc32(*file, 0, end + 8));
        EXPECT_EQ(At<std::uint32_t>(*file, end + 12), 0u);
    }
    // And today's parts are the kept ones, byte for byte, the origin apart.
    const std::vector<BackupPart> keptParts = Parts(kept);
    const std::vector<BackupPart> todaysParts = Parts(today);
    ASSERT_EQ(keptParts.size(), todaysParts.size());
    for (std::size_t i = 0; i < keptParts.size(); ++i) {
        if (keptParts[i].kind != ORIGIN_PART) {
            EXPECT_EQ(todaysParts[i].bytes, keptParts[i].bytes) << "part " << i;
        }
    }
}

} // namespace
