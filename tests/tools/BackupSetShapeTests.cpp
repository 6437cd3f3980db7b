// Every shape an archive set comes in, through the whole undo: backup, list finds the backup whole,
// the real patcher runs, restore gives back every byte. A backup that list or restore refuses is
// the user's only undo lost, so each shape is carried all the way.

#include "tests/tools/ArchiveSets.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using namespace tooltest;

constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;

struct SetShape {
    const char* name;
    std::uint32_t entryCount = ARCHIVE_SHORT_ENTRY_COUNT;
    // Loose files 0 to looseFiles - 1; with none, `res` is there empty unless `noResourceFolder`.
    std::uint32_t looseFiles = LOOSE_FILES;
    bool noResourceFolder = false;
    bool emptyDataFile = false;
    // Entries 3 and 4 lie past 4 GiB in a sparse data file.
    bool past4GiB = false;
};

void PrintTo(const SetShape& shape, std::ostream* out) {
    *out << shape.name;
}

// Each file of the set by its length and the CRC-32 of each run of data in it, read in pieces, so
// a data file past 4 GiB is compared without being held. Where the system tells holes apart, they
// are skipped, and a byte written into one shows as another run of data.
using Fingerprint = std::vector<std::uint64_t>;

// The runs of data in the file of `size` bytes: where the system tells holes apart, the runs
// between them, else the whole file.
std::vector<std::pair<std::uint64_t, std::uint64_t>> DataRuns(const fs::path& path, std::uint64_t size) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
#ifdef SEEK_DATA
    const int file = open(path.string().c_str(), O_RDONLY);
    EXPECT_GE(file, 0) << path;
    for (off_t at = 0; file >= 0 && static_cast<std::uint64_t>(at) < size;) {
        at = lseek(file, at, SEEK_DATA);
        if (at < 0) {
            break; // a hole to the end
        }
        const off_t end = lseek(file, at, SEEK_HOLE);
        runs.emplace_back(static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(end));
        at = end;
    }
    if (file >= 0) {
        close(file);
    }
#else
    static_cast<void>(path);
    runs.emplace_back(0, size);
#endif
    return runs;
}

Fingerprint FileFingerprint(const fs::path& path) {
    const std::uint64_t size = fs::file_size(path);
    Fingerprint print{size};
    std::ifstream file(path, std::ios::binary);
    std::vector<char> piece(1 << 20);
    for (const auto& [from, to] : DataRuns(path, size)) {
        file.seekg(static_cast<std::streamoff>(from));
        std::uint32_t crc = 0;
        for (std::uint64_t at = from; at < to;) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, piece.size()));
            EXPECT_TRUE(file.read(piece.data(), static_cast<std::streamsize>(length))) << path;
            crc = Crc32(piece.data(), length, crc);
            at += length;
        }
        print.insert(print.end(), {from, to, crc});
    }
    return print;
}

std::map<std::string, Fingerprint> Fingerprints(const fs::path& directory) {
    std::map<std::string, Fingerprint> prints;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = fs::relative(entry.path(), directory).generic_string();
        if (name.starts_with("DATA") || name.starts_with("res")) {
            prints[name] = entry.is_directory() ? Fingerprint{} : FileFingerprint(entry.path());
        }
    }
    return prints;
}

// Lays out `shape`: the records point at the data file as WriteArchive's do, or hold nothing in an
// empty data file.
void WriteShape(const fs::path& directory, const SetShape& shape) {
    WriteArchive(directory, shape.entryCount);
    for (std::uint32_t r = 0; r < LOOSE_FILES; ++r) {
        fs::remove(LoosePath(directory, r));
    }
    for (std::uint32_t r = 0; r < shape.looseFiles; ++r) {
        testsupport::WriteFileBytes(LoosePath(directory, r),
                                    LooseFileBytes(Pattern(200 + r * 37, static_cast<std::uint8_t>(r))));
    }
    if (shape.noResourceFolder) {
        fs::remove_all(directory / "res");
    }
    std::vector<ArchiveEntry> entries(shape.entryCount);
    for (std::uint32_t i = 0; i < shape.entryCount; ++i) {
        entries[i] = shape.emptyDataFile
                         ? ArchiveEntry{}
                         : ArchiveEntry{std::uint64_t{ENTRY_SLOT} * i, 100, 100, i == PACKED_ENTRY ? 1u : 0u};
    }
    if (shape.emptyDataFile) {
        testsupport::WriteFileBytes(directory / "DATA1.RKV", {});
    }
    if (shape.past4GiB) {
        const fs::path data = directory / "DATA1.RKV";
        const std::uint64_t far = FOUR_GIB + 4096;
        fs::resize_file(data, far + 2 * ENTRY_SLOT + DATA_TAIL);
        std::fstream file(data, std::ios::binary | std::ios::in | std::ios::out);
        for (const std::uint32_t entry : {3u, 4u}) {
            const std::uint64_t at = far + (entry - 3) * ENTRY_SLOT;
            const Bytes bytes = Pattern(100, static_cast<std::uint8_t>(0x70 + entry));
            file.seekp(static_cast<std::streamoff>(at));
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            entries[entry] = ArchiveEntry{at, 100, 100, 0};
        }
        ASSERT_TRUE(file.flush()) << data;
    }
    Bytes index(entries.size() * sizeof(ArchiveEntry));
    std::memcpy(index.data(), entries.data(), index.size());
    testsupport::WriteFileBytes(directory / "DATA0.RKV", index);
}

// Writes in place and moved, past 4 GiB where the set reaches there, and the first and the last of
// the loose files the shapes have.
const Payloads PATCH = {{0, Pattern(90, 1)},          {2, Pattern(300, 2)},
                        {3, Pattern(100, 3)},         {4, Pattern(500, 4)},
                        {1207, Pattern(4000, 5)},     {1208, Pattern(10, 6)},
                        {1207 + 39, Pattern(700, 7)}, {ARCHIVE_SHORT_ENTRY_COUNT - 1, Pattern(60, 8)}};

const SetShape SHAPES[] = {
    {"NoResourceFolder", ARCHIVE_SHORT_ENTRY_COUNT, 0, true},
    {"EmptyResourceFolder", ARCHIVE_SHORT_ENTRY_COUNT, 0},
    {"OneLooseFile", ARCHIVE_SHORT_ENTRY_COUNT, 1},
    {"ManyLooseFiles", ARCHIVE_SHORT_ENTRY_COUNT, 40},
    {"LongIndex", ARCHIVE_LONG_ENTRY_COUNT, LOOSE_FILES},
    {"LongIndexNoLooseFiles", ARCHIVE_LONG_ENTRY_COUNT, 0},
    {"EmptyDataFile", ARCHIVE_SHORT_ENTRY_COUNT, LOOSE_FILES, false, true},
    {"EmptyDataFileNoResourceFolder", ARCHIVE_SHORT_ENTRY_COUNT, 0, true, true},
    {"EntriesPast4GiB", ARCHIVE_SHORT_ENTRY_COUNT, 1, false, false, true},
};

class BackupOfEveryShape : public ::testing::TestWithParam<SetShape> {};

TEST_P(BackupOfEveryShape, IsWholeAndRestoresEveryByte) {
    const SetShape& shape = GetParam();
#ifdef _WIN32
    if (shape.past4GiB) {
        GTEST_SKIP() << "reading a data file of 4 GiB three times through the Windows layer takes minutes";
    }
#endif
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(PATCH));
    const fs::path directory = patch.Directory().Path();
    WriteShape(directory, shape);
    const auto before = Fingerprints(directory);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "set.ptb";
    const fs::path patcher = directory / testsupport::ExecutableFileName("patcher");

    const ToolResult backedUp = RunTool({"backup", Arg(patcher), Arg(directory), "-o", Arg(backup)});
    ASSERT_EQ(backedUp.status, EXIT_OK) << backedUp.err;
    const ToolResult listed = RunTool({"list", Arg(backup)});
    EXPECT_EQ(listed.status, EXIT_OK) << listed.err;
    EXPECT_NE(listed.out.find("whole: every length and checksum holds"), std::string::npos) << listed.out;

    ASSERT_TRUE(patch.Run().started);
    ASSERT_FALSE(Fingerprints(directory) == before) << "the run changed nothing, so the case shows nothing";

    const ToolResult restored = RunTool({"restore", Arg(backup), Arg(directory)});
    ASSERT_EQ(restored.status, EXIT_OK) << restored.err;
    EXPECT_TRUE(Fingerprints(directory) == before);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BackupOfEveryShape, ::testing::ValuesIn(SHAPES),
                         [](const ::testing::TestParamInfo<SetShape>& param) { return param.param.name; });

} // namespace
