// The container as it lies in the file, byte by byte, and the bound that keeps container values
// from deciding an allocation that the file cannot back.

#include "NativeFileSystem.h"
#include "container/ContainerReader.h"
#include "container/PayloadBuffer.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using testsupport::Bytes;

// The largest block asked of the allocator without throwing, since the last reset.
std::atomic<std::size_t> largestNothrowRequest{0};

} // namespace

// The payload buffer and the record table are allocated this way; every request is noted.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    std::size_t seen = largestNothrowRequest.load();
    while (size > seen && !largestNothrowRequest.compare_exchange_weak(seen, size)) {
    }
    return std::malloc(size == 0 ? 1 : size);
}

// The throwing form shares the allocator, so that every array goes back the way it came.
void* operator new[](std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// A small executable's first bytes, two payloads, the table of two records and the trailer, written
// out by hand: the layout the patcher reads, pinned apart from the code that reads or writes it.
const Bytes kContainerFile = {
    0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, // 0: executable
    'A',  'B',  'C',  'D',  'E',                    // 8: payload 1
    'x',  'y',  'z',                                // 13: payload 2
    0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, // 16: entry 5
    0xB7, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x0D, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, // 32: entry 1207
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // 48: trailer
    'P',  'A',  'T',  'C',  'H',  'D',  'A',  'T',
};

class ContainerFile : public ::testing::Test {
protected:
    std::unique_ptr<CAbstractFile> Open(const Bytes& bytes) {
        testsupport::WriteFileBytes(directory / "patch.bin", bytes);
        CNativeFileSystem fileSystem;
        return FileOrNull(fileSystem.OpenFile((directory / "patch.bin").wstring().c_str(), FILE_MODE_READ));
    }

    testsupport::CScratchDirectory directory;
};

TEST_F(ContainerFile, HandLaidContainerReadsFieldByField) {
    const auto file = Open(kContainerFile);
    ASSERT_NE(file, nullptr);
    PatchContainer container;
    ASSERT_EQ(ReadContainer(*file, container), ContainerStatus::Ready);
    EXPECT_EQ(container.fileSize, 72);
    EXPECT_EQ(container.trailerPosition, 48u);
    EXPECT_EQ(container.trailer.version, 1u);
    EXPECT_EQ(container.trailer.recordOffset, 16u);
    ASSERT_EQ(container.RecordCount(), 2u);
    const PatchRecord& first = container.records[0];
    const PatchRecord& second = container.records[1];
    EXPECT_EQ(first.entryIndex, 5u);
    EXPECT_EQ(first.dataOffset, 8u);
    EXPECT_EQ(first.dataSize, 5u);
    EXPECT_EQ(second.entryIndex, 1207u);
    EXPECT_EQ(second.dataOffset, 13u);
    EXPECT_EQ(second.dataSize, 3u);

    CPayloadBuffer payload;
    ASSERT_TRUE(payload.Load(*file, container.fileSize, second));
    EXPECT_EQ(Bytes(payload.Data(), payload.Data() + 3), (Bytes{'x', 'y', 'z'}));
}

// The container writer of the tools makes exactly these bytes, so a patch it builds is one the
// patcher reads.
TEST(ContainerWriter, WritesTheHandLaidLayout) {
    CContainerWriter writer(8);
    writer.AddPayload(5, {'A', 'B', 'C', 'D', 'E'});
    writer.AddPayload(1207, {'x', 'y', 'z'});
    EXPECT_EQ(writer.Finish(), Bytes(kContainerFile.begin() + 8, kContainerFile.end()));
}

// A record whose payload does not lie inside the file is refused before anything is allocated for
// it, whatever length it claims.
TEST_F(ContainerFile, PayloadOutsideTheFileIsNeverAllocated) {
    const auto file = Open(kContainerFile);
    ASSERT_NE(file, nullptr);
    for (const PatchRecord record : {PatchRecord{5, 0, 8, 0xFFFFFFF0u},
                                     PatchRecord{5, 0, 0xFFFFFF00u, 0x10000000u}, PatchRecord{5, 0, 70, 3}}) {
        largestNothrowRequest = 0;
        CPayloadBuffer payload;
        EXPECT_FALSE(payload.Load(*file, 72, record)) << record.dataOffset << "+" << record.dataSize;
        EXPECT_EQ(largestNothrowRequest.load(), 0u) << record.dataOffset << "+" << record.dataSize;
    }
}

TEST_F(ContainerFile, RecordTableOutsideTheFileIsNeverAllocated) {
    Bytes bytes = kContainerFile;
    bytes[60] = 0xFF; // a record count of 0x0FFFFF02: far more than the file holds
    bytes[61] = 0xFF;
    bytes[62] = 0xFF;
    bytes[63] = 0x0F;
    const auto file = Open(bytes);
    ASSERT_NE(file, nullptr);
    largestNothrowRequest = 0;
    PatchContainer container;
    EXPECT_EQ(ReadContainer(*file, container), ContainerStatus::BadTable);
    EXPECT_EQ(largestNothrowRequest.load(), 0u);
}

#ifndef _WIN32

// A payload that lies inside the file but needs more memory than the process may have: the
// load is refused, and the process carries on.
TEST_F(ContainerFile, PayloadTooLargeToAllocateIsARefusalNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    constexpr std::uint32_t kPayload = 0xF0000000u; // 3.75 GiB
    const auto file = Open(kContainerFile);
    ASSERT_NE(file, nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit memory{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &memory) != 0) {
            _exit(2);
        }
        CPayloadBuffer payload;
        // The file is said to be 4 GiB long, so the payload passes the bound and reaches the allocator.
        const bool loaded = payload.Load(*file, std::int64_t{1} << 32, PatchRecord{5, 0, 16, kPayload});
        _exit(loaded ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

} // namespace
