/*
 * Checks what replacing an entry numbered 1207 or higher does on disk: the payload lands in an
 * existing file of its own, chosen by the number minus 1207, behind a 2048-byte header. The
 * archive tests lay out the files first, open a CDataArchive over them, call ReplaceEntry and
 * compare the raw bytes read back. Refusals are covered too: too many chunks, a missing file and a
 * path that cannot be opened. The last two tests call the naming and header functions directly,
 * without an archive.
 */
#include "ArchiveFixture.h"
#include "NativeFileSystem.h"
#include "tests/support/CaseName.h"

#include "archive/LooseResourceFile.h"

#include <ostream>
#include <string>

namespace {

// The archive's files go through the platform's own file system, which holds no state.
CNativeFileSystem fileSystem;

constexpr std::uint32_t kChunk = 0x40000;

// Copies the word out with memcpy, so alignment does not matter, in the host's byte order. There
// is no bounds check: the caller must know that 4 * index + 4 bytes exist.
std::uint32_t Word(const Bytes& bytes, std::size_t index) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + 4 * index, 4);
    return value;
}

struct LooseCase {
    std::uint32_t payloadSize;
    std::vector<std::uint32_t> chunks;
    std::size_t fileSize;
};

std::string Description(const LooseCase& c) {
    return "payload of " + std::to_string(c.payloadSize) + " bytes";
}

// GoogleTest finds this overload by argument type and prints the text for a failing case instead
// of the struct's raw bytes.
void PrintTo(const LooseCase& c, std::ostream* out) {
    *out << Description(c);
}

class LooseFile : public ArchiveTest, public ::testing::WithParamInterface<LooseCase> {};

// Entry number 1207 + r writes loose file r: header with chunk table, payload, zeros to 128.
TEST_P(LooseFile, HeaderPayloadAndFillAreWrittenAndTheFileCut) {
    const LooseCase& c = GetParam();
    MakeArchive(SampleEntries(1207));
    MakeLooseFile(42, Pattern(c.fileSize + 5000, 0x55)); // longer than the new contents
    const Bytes index = ReadFileBytes("DATA0.RKV");
    const Bytes data = ReadFileBytes("DATA1.RKV");
    const Bytes payload = Pattern(c.payloadSize, 0x99);

    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    ASSERT_TRUE(archive.ReplaceEntry(1207 + 42, payload.data(), c.payloadSize));

    const Bytes file = ReadFileBytes(LoosePath(42));
    // Fatal on a mismatch, because the reads below index into the file without checking its
    // length.
    ASSERT_EQ(file.size(), c.fileSize);
    EXPECT_EQ(Word(file, 0), 0x0231707Au);
    // Pins the byte order on disk, which Word alone would not show.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x7A, 0x70, 0x31, 0x02}));
    EXPECT_EQ(Word(file, 1), c.payloadSize);
    EXPECT_EQ(Word(file, 2), kChunk);
    EXPECT_EQ(Word(file, 3), c.chunks.size());
    // Four words and 508 slots make 512 words, the 2048 bytes before the payload. Slots past the
    // last chunk must be zero, not leftovers of the old file.
    for (std::size_t slot = 0; slot < 508; ++slot) {
        EXPECT_EQ(Word(file, 4 + slot), slot < c.chunks.size() ? c.chunks[slot] : 0u) << "slot " << slot;
    }
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), file.begin() + 2048));
    EXPECT_TRUE(std::all_of(file.begin() + 2048 + c.payloadSize, file.end(), [](auto b) { return b == 0; }));
    // The archive itself is not touched on this path.
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), index);
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"), data);
}

// Sizes round up to 128: one byte gives 2049, so 2176, while 128 bytes end exactly there and need
// no fill. One byte past a full chunk adds a second chunk of length 1.
INSTANTIATE_TEST_SUITE_P(Archive, LooseFile,
                         ::testing::Values(LooseCase{1, {1}, 2176}, LooseCase{128, {128}, 2176},
                                           LooseCase{kChunk, {kChunk}, 264192},
                                           LooseCase{kChunk + 1, {kChunk, 1}, 264320}),
                         [](const auto& param) { return testsupport::CaseName(Description(param.param)); });

TEST_F(ArchiveTest, ShorterLooseFileGrowsToItsNewLength) {
    MakeArchive(SampleEntries(1366));
    MakeLooseFile(7, Bytes(3, 1));
    const Bytes payload = Pattern(300, 3);
    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    ASSERT_TRUE(archive.ReplaceEntry(1207 + 7, payload.data(), 300));
    // 300 bytes fill up to 384, three blocks of 128.
    EXPECT_EQ(ReadFileBytes(LoosePath(7)).size(), 2048u + 384u);
}

TEST_F(ArchiveTest, LooseFileOfTheMostChunksIsAcceptedAndOneByteMoreRefused) {
    MakeArchive(SampleEntries(1207));
    const Bytes old = Pattern(4000, 0x42);
    MakeLooseFile(1, old);
    MakeLooseFile(2, old);
    const std::uint32_t largest = 507 * kChunk; // 132,907,008 bytes
    const Bytes payload = Pattern(largest + 1, 0x24);

    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    // The refusal has to come before the first write, since the old contents must survive it.
    EXPECT_FALSE(archive.ReplaceEntry(1207 + 1, payload.data(), largest + 1));
    EXPECT_EQ(ReadFileBytes(LoosePath(1)), old);

    ASSERT_TRUE(archive.ReplaceEntry(1207 + 2, payload.data(), largest));
    const Bytes file = ReadFileBytes(LoosePath(2));
    ASSERT_EQ(file.size(), 2048u + largest);
    EXPECT_EQ(Word(file, 3), 507u);
    EXPECT_EQ(Word(file, 4 + 506), kChunk);
    // The last of the 508 slots stays zero even at the largest size.
    EXPECT_EQ(Word(file, 4 + 507), 0u);
}

TEST_F(ArchiveTest, MissingLooseFileIsNotCreated) {
    MakeArchive(SampleEntries(1207));
    const Bytes payload(10, 1);
    {
        // The scope ends the archive's life before the folder is inspected.
        CDataArchive archive(fileSystem);
        ASSERT_TRUE(archive.Open());
        EXPECT_FALSE(archive.ReplaceEntry(1207 + 3, payload.data(), 10)); // no "res" at all
        std::filesystem::create_directory("res");
        EXPECT_FALSE(archive.ReplaceEntry(1207 + 3, payload.data(), 10));
    }
    EXPECT_FALSE(std::filesystem::exists(LoosePath(3)));
    EXPECT_TRUE(std::filesystem::is_empty("res"));
}

TEST_F(ArchiveTest, LooseFileThatCannotBeOpenedForWritingFails) {
    MakeArchive(SampleEntries(1207));
    std::filesystem::create_directories(LoosePath(4)); // a directory where the file should be
    const Bytes payload(10, 1);
    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    EXPECT_FALSE(archive.ReplaceEntry(1207 + 4, payload.data(), 10));
}

TEST(LooseFileName, HasFiveDigits) {
    EXPECT_EQ(LooseFileName(0), L"D00000.bin");
    EXPECT_EQ(LooseFileName(42), L"D00042.bin");
    EXPECT_EQ(LooseFileName(1507), L"D01507.bin");
}

// Rounding up in 32 bits would overflow: 0xFFFC0001 + 0x3FFFF is 2^32, which wraps to 0 chunks and
// would slip under the limit. That is the smallest size that wraps.
TEST(LooseFileHeaderRule, ChunkCountDoesNotWrapNearFourGigabytes) {
    LooseFileHeader header;
    EXPECT_FALSE(BuildLooseFileHeader(0xFFFFFFFFu, header));
    EXPECT_FALSE(BuildLooseFileHeader(0xFFFC0001u, header));
}

} // namespace
