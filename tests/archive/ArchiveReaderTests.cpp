// The archive as the tools read it: a set in another directory, opened without write access, its
// open checks told apart, entry bytes and loose files read back, and entry numbers both ways.
#include "ArchiveFixture.h"
#include "NativeFileSystem.h"

#include "archive/EntryNumbering.h"
#include "archive/LooseResourceFile.h"

namespace {

// The archive's files go through the platform's own file system, which holds no state.
CNativeFileSystem fileSystem;

// Both layouts split the numbers alike: up to 1206 an index entry, from 1207 to 2714 a loose file,
// from 2715 on refused. The rows sit on these edges; 2714, for example, gives loose file 2714 -
// 1207 = 1507.
TEST(EntryNumbering, ResolvesBothLayoutsAndRoundTrips) {
    const struct {
        std::size_t count;
        std::uint32_t number;
        EntryTargetKind kind;
        // Not compared for Refused rows, where the 0 is only a filler.
        std::uint32_t target;
    } cases[] = {
        {1207, 0, EntryTargetKind::IndexEntry, 0},   {1207, 1206, EntryTargetKind::IndexEntry, 1206},
        {1207, 1207, EntryTargetKind::LooseFile, 0}, {1207, 2714, EntryTargetKind::LooseFile, 1507},
        {1207, 2715, EntryTargetKind::Refused, 0},   {1366, 1206, EntryTargetKind::IndexEntry, 1206},
        {1366, 1207, EntryTargetKind::LooseFile, 0}, {1366, 2714, EntryTargetKind::LooseFile, 1507},
        {1366, 2715, EntryTargetKind::Refused, 0},   {1366, 0xFFFFFFFF, EntryTargetKind::Refused, 0},
    };
    for (const auto& c : cases) {
        const EntryTarget target = ResolveEntryNumber(c.count, c.number);
        EXPECT_EQ(target.kind, c.kind) << c.count << " " << c.number;
        if (c.kind == EntryTargetKind::IndexEntry) {
            EXPECT_EQ(target.number, c.target);
            // The way back gives an optional, and an empty one equals no number, so a missing
            // mapping fails here too.
            EXPECT_EQ(EntryNumberOfIndexEntry(c.count, target.number), c.number);
        } else if (c.kind == EntryTargetKind::LooseFile) {
            EXPECT_EQ(target.number, c.target);
            EXPECT_EQ(EntryNumberOfLooseFile(target.number), c.number);
        }
    }
    // The long layout's extra entries cannot be reached by any number.
    EXPECT_FALSE(EntryNumberOfIndexEntry(1366, 1207).has_value());
    // 1207 and 1365 are the first and last of the 159 extra records; as a patch number, 1207
    // already means loose file 0.
    EXPECT_FALSE(EntryNumberOfIndexEntry(1366, 1365).has_value());
}

// The scratch directory starts empty and each step adds or mends one file, so Open gets one check
// further each time. The order of the steps matters: a data file written early would hide the last
// status.
TEST_F(ArchiveTest, OpenTellsWhichCheckFailed) {
    {
        CDataArchive archive(fileSystem);
        const ArchiveOpenResult opened = archive.Open();
        EXPECT_FALSE(opened);
        EXPECT_EQ(StatusOf(opened), ArchiveOpenStatus::IndexNotOpened);
    }
    // One record short: 1206 * 32 = 38592 bytes, where the short layout needs 1207 * 32 = 38624.
    WriteFileBytes("DATA0.RKV", Bytes(38592, 0));
    {
        CDataArchive archive(fileSystem);
        const ArchiveOpenResult opened = archive.Open();
        EXPECT_FALSE(opened);
        EXPECT_EQ(StatusOf(opened), ArchiveOpenStatus::IndexWrongSize);
    }
    // The index now passes, and DATA1.RKV still does not exist.
    WriteFileBytes("DATA0.RKV", IndexBytes(SampleEntries(1207)));
    {
        CDataArchive archive(fileSystem);
        const ArchiveOpenResult opened = archive.Open();
        EXPECT_FALSE(opened);
        EXPECT_EQ(StatusOf(opened), ArchiveOpenStatus::DataNotOpened);
    }
}

TEST_F(ArchiveTest, ReadOnlyArchiveInAnotherDirectoryReadsButNeverWrites) {
    std::filesystem::create_directories("set");
    std::vector<ArchiveEntry> entries = SampleEntries(1366);
    WriteFileBytes("set/DATA0.RKV", IndexBytes(entries));
    const Bytes data = Pattern(1366 * 128, 0x11);
    WriteFileBytes("set/DATA1.RKV", data);

    CDataArchive archive(fileSystem, L"set", ArchiveAccess::ReadOnly);
    const ArchiveOpenResult opened = archive.Open();
    ASSERT_TRUE(opened);
    EXPECT_EQ(StatusOf(opened), ArchiveOpenStatus::Opened);
    EXPECT_EQ(archive.GetEntries().size(), 1366u);
    EXPECT_EQ(archive.GetDataSize(), static_cast<std::int64_t>(data.size()));

    Bytes entry(100);
    ASSERT_TRUE(archive.ReadData(128 * 5, entry.data(), 100));
    EXPECT_EQ(entry, Bytes(data.begin() + 128 * 5, data.begin() + 128 * 5 + 100));
    // Starts 10 bytes before the end and asks for 100: a read that can only be partly met must
    // fail, not return a short count as success.
    EXPECT_FALSE(archive.ReadData(data.size() - 10, entry.data(), 100)) << "past the end";

    // Entry 5 is plain and the payload has its recorded length, so with write access this would go
    // in place; the access mode alone makes it fail.
    EXPECT_FALSE(archive.ReplaceEntry(5, entry.data(), 100));
    EXPECT_EQ(ReadFileBytes("set/DATA1.RKV"), data);
    EXPECT_EQ(ReadFileBytes("set/DATA0.RKV"), IndexBytes(entries));
}

TEST_F(ArchiveTest, LooseFileReadsBackWhatWasWritten) {
    MakeLooseFile(3, Bytes(5000, 0xEE));
    // 0x40001 bytes need a second chunk, and leave 1 byte past a multiple of 128, so 127 bytes of
    // fill follow. With the 2048-byte header the file grows from 5000 to 264320 bytes.
    const Bytes payload = Pattern(0x40001, 3);
    ASSERT_TRUE(
        WriteLooseFile(fileSystem, L"res", 3, payload.data(), static_cast<std::uint32_t>(payload.size())));
    EXPECT_EQ(std::filesystem::file_size(LoosePath(3)), LooseFileLength(0x40001));

    LooseFileContents contents;
    ASSERT_TRUE(ReadLooseFile(fileSystem, L"res", 3, contents));
    ASSERT_TRUE(contents.wellFormed);
    EXPECT_EQ(contents.header.chunkCount, 2u);
    EXPECT_EQ(Bytes(contents.payload.get(), contents.payload.get() + payload.size()), payload);
}

// Two outcomes are kept apart: a file long enough to hold a header is read, with its size
// reported, and only marked as not well formed, while a file that is too short or absent makes the
// read itself fail.
TEST_F(ArchiveTest, LooseFileWithAForeignHeaderIsNotWellFormed) {
    Bytes bytes(4096, 0);
    bytes[4] = 16; // a total size with no chunk table to match
    MakeLooseFile(4, bytes);
    LooseFileContents contents;
    ASSERT_TRUE(ReadLooseFile(fileSystem, L"res", 4, contents));
    EXPECT_FALSE(contents.wellFormed);
    EXPECT_EQ(contents.fileSize, 4096);

    // 100 bytes cannot hold the 2048-byte header, so there is nothing to judge as well formed or
    // not.
    MakeLooseFile(5, Bytes(100, 0));
    EXPECT_FALSE(ReadLooseFile(fileSystem, L"res", 5, contents)) << "shorter than its header";
    EXPECT_FALSE(ReadLooseFile(fileSystem, L"res", 6, contents)) << "missing";
}

} // namespace
