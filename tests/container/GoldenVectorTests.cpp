// The checksummed container pinned by known bytes. Every value below was computed once apart from
// this code, from the format's description alone: Python's struct module laid out the bytes, and
// the python3-xxhash package (XXH3-64, seed 0) gave the checksums. A change to what the writer lays
// out or to the range a checksum covers breaks patches made before it, and fails here.

#include "container/ChecksumBlock.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerLayout.h"

#include "NativeFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;

// An 8-byte stand-in for the executable, payloads "ABCDE" (entry 5) and "xyz" (entry 1207), the
// table of two marked records at 16, the block at 48, no padding (120 is a multiple of 8), the
// trailer pointing at the block.
const Bytes GOLDEN_CONTAINER = {
    0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44, 0x45, 0x78, 0x79,
    0x7A, 0x05, 0x00, 0x00, 0x00, 0x43, 0x53, 0x55, 0x4D, 0x08, 0x00, 0x00, 0x00, 0x05, 0x00,
    0x00, 0x00, 0xB7, 0x04, 0x00, 0x00, 0x43, 0x53, 0x55, 0x4D, 0x0D, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x00, 0x50, 0x41, 0x54, 0x43, 0x48, 0x53, 0x55, 0x4D, 0x01, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x85, 0xFC, 0x40, 0x25, 0x9F, 0xF6, 0x27, 0x4D, 0xF1, 0x3C, 0x14,
    0x09, 0xA4, 0xD5, 0x20, 0xFB, 0x1F, 0x1F, 0x41, 0x6F, 0x65, 0xD2, 0x76, 0x62, 0xFD, 0x6E,
    0x1B, 0x56, 0x86, 0x37, 0x4A, 0x82, 0x01, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x10,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x50, 0x41, 0x54, 0x43, 0x48, 0x44, 0x41, 0x54,
};
// xxh3_64 of the table's 32 bytes followed by the trailer's first 16.
constexpr std::uint64_t GOLDEN_TABLE_CHECKSUM = 0x4d27f69f2540fc85;
// xxh3_64 of b"ABCDE" and of b"xyz".
constexpr std::uint64_t GOLDEN_PAYLOAD_CHECKSUMS[2] = {0xfb20d5a409143cf1, 0x6276d2656f411f1f};
// xxh3_64 of the block's 24-byte head and the two payload checksums.
constexpr std::uint64_t GOLDEN_BLOCK_CHECKSUM = 0x824a3786561b6efd;

std::unique_ptr<CAbstractFile> OpenScratch(const testsupport::CScratchDirectory& directory,
                                           const Bytes& bytes) {
    testsupport::WriteFileBytes(directory / "patch.bin", bytes);
    CNativeFileSystem fileSystem;
    return FileOrNull(fileSystem.OpenFile((directory / "patch.bin").wstring().c_str(), FILE_MODE_READ));
}

TEST(GoldenContainer, WriterLaysOutTheKnownBytes) {
    CContainerPlan plan(8, true);
    plan.AddPayload(5, 5);
    plan.AddPayload(1207, 3);
    Bytes bytes(GOLDEN_CONTAINER.begin(), GOLDEN_CONTAINER.begin() + 16); // executable and payloads
    const std::vector<std::uint8_t> tail =
        plan.Tail({GOLDEN_PAYLOAD_CHECKSUMS[0], GOLDEN_PAYLOAD_CHECKSUMS[1]});
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    EXPECT_EQ(bytes, GOLDEN_CONTAINER);
    EXPECT_EQ(plan.EndPosition(), GOLDEN_CONTAINER.size());
}

TEST(GoldenContainer, ChecksumsCoverTheKnownRanges) {
    PatchRecord records[2];
    PatchTrailer trailer;
    std::memcpy(records, GOLDEN_CONTAINER.data() + 16, sizeof(records));
    std::memcpy(&trailer, GOLDEN_CONTAINER.data() + GOLDEN_CONTAINER.size() - sizeof(trailer),
                sizeof(trailer));
    EXPECT_EQ(TableChecksum(records, 2, trailer), GOLDEN_TABLE_CHECKSUM);

    ChecksumBlockHead head;
    std::memcpy(&head, GOLDEN_CONTAINER.data() + 48, sizeof(head));
    EXPECT_EQ(head.tableChecksum, GOLDEN_TABLE_CHECKSUM);
    EXPECT_EQ(BlockChecksum(head, GOLDEN_PAYLOAD_CHECKSUMS), GOLDEN_BLOCK_CHECKSUM);
}

TEST(GoldenContainer, ReaderTakesTheKnownBytesAsIntact) {
    const testsupport::CScratchDirectory directory;
    const auto file = OpenScratch(directory, GOLDEN_CONTAINER);
    ASSERT_TRUE(file);
    PatchContainer container;
    ASSERT_EQ(ReadContainer(*file, container), ContainerStatus::Ready);
    const ChecksumResult verdict = VerifyChecksums(*file, container);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, ChecksumVerdict::Intact);
    ChecksumBlock block;
    const ChecksumBlockResult found = FindChecksumBlock(*file, container, block);
    ASSERT_TRUE(found);
    ASSERT_EQ(*found, ChecksumPresence::Found);
    EXPECT_EQ(block.position, 48u);
    EXPECT_EQ(block.StoredChecksum(0), GOLDEN_PAYLOAD_CHECKSUMS[0]);
    EXPECT_EQ(block.StoredChecksum(1), GOLDEN_PAYLOAD_CHECKSUMS[1]);
    EXPECT_EQ(block.OwnChecksum(), GOLDEN_BLOCK_CHECKSUM);
}

// Payloads of bytes (i * 7 + 1) mod 256, of lengths around the sizes at which the summer changes
// how it reads: xxh3_64 of each as python3-xxhash gave it.
TEST(GoldenContainer, PayloadChecksumsOfKnownBytes) {
    const struct {
        std::uint32_t size;
        std::uint64_t checksum;
    } cases[] = {
        {0, 0x2d06800538d394c2},      {1, 0xe12ef9d2eb86ceeb},       {0x4000, 0x8b4386785e4243a6},
        {0x4001, 0xcef3600904b455d0}, {0x80007, 0xadd66cb9f626b0dd}, {(3 << 20) + 5, 0xbb390fc0d4048ddb},
    };
    const testsupport::CScratchDirectory directory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes file(64, 0x5A); // the payload starts at 64
        for (std::uint32_t i = 0; i < c.size; ++i) {
            file.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        }
        CChecksum whole;
        whole.Add(file.data() + 64, c.size);
        EXPECT_EQ(whole.Value(), c.checksum);

        const auto opened = OpenScratch(directory, file);
        ASSERT_TRUE(opened);
        CPayloadSummer summer;
        std::uint64_t summed = 0;
        ASSERT_TRUE(summer.Sum(*opened, static_cast<std::int64_t>(file.size()), PatchRecord{1, 0, 64, c.size},
                               summed));
        EXPECT_EQ(summed, c.checksum);
    }
}

} // namespace
