// The payload buffer of a run: kept and reused from one payload to the next, with zero bytes
// behind each payload, and an allocation that fails as a refusal rather than the end.

#include "NativeFileSystem.h"
#include "container/PayloadBuffer.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using testsupport::Bytes;

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9) + 1);
    }
    return bytes;
}

class PayloadBufferTest : public ::testing::Test {
protected:
    std::unique_ptr<CAbstractFile> Open(const Bytes& contents) {
        testsupport::WriteFileBytes(directory / "patch", contents);
        return FileOrNull(fileSystem.OpenFile((directory / "patch").wstring().c_str(), FILE_MODE_READ));
    }

    testsupport::CScratchDirectory directory;
    CNativeFileSystem fileSystem;
};

// A large payload (past the size where the buffer changes how it is made), then smaller ones:
// each reads back exactly, with zeros behind it where the larger one's bytes lay.
TEST_F(PayloadBufferTest, SmallerPayloadAfterALargerOneHasZerosBehindIt) {
    const Bytes large = Pattern(5 << 20, 0x10);
    const Bytes small = Pattern(300, 0x80);
    Bytes contents(large.size() + small.size());
    std::copy(large.begin(), large.end(), contents.begin());
    std::copy(small.begin(), small.end(), contents.begin() + static_cast<std::ptrdiff_t>(large.size()));
    const auto file = Open(contents);
    ASSERT_TRUE(file);
    const auto size = static_cast<std::int64_t>(contents.size());

    CPayloadBuffer buffer;
    ASSERT_TRUE(buffer.Load(*file, size, PatchRecord{0, 0, 0, static_cast<std::uint32_t>(large.size())}));
    EXPECT_TRUE(std::equal(large.begin(), large.end(), buffer.Data()));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.Data()) % 4096, 0u);

    for (const std::uint32_t length : {300u, 1u}) {
        ASSERT_TRUE(
            buffer.Load(*file, size, PatchRecord{0, 0, static_cast<std::uint32_t>(large.size()), length}));
        EXPECT_TRUE(std::equal(small.begin(), small.begin() + length, buffer.Data()));
        const Bytes behind(buffer.Data() + length, buffer.Data() + length + PAYLOAD_ZERO_SLACK);
        EXPECT_EQ(behind, Bytes(PAYLOAD_ZERO_SLACK, 0)) << "behind a payload of " << length;
    }
}

TEST_F(PayloadBufferTest, PayloadPastTheEndOrCutShortIsRefused) {
    const auto file = Open(Pattern(1000, 1));
    ASSERT_TRUE(file);
    CPayloadBuffer buffer;
    EXPECT_FALSE(buffer.Load(*file, 1000, PatchRecord{0, 0, 900, 101}));
    // The file is shorter than it was said to be: the read itself falls short.
    EXPECT_FALSE(buffer.Load(*file, 5000, PatchRecord{0, 0, 900, 4000}));
}

#ifndef _WIN32
// A payload larger than the memory the process may have is a refusal like an unreadable one.
TEST_F(PayloadBufferTest, PayloadThatCannotBeAllocatedIsRefused) {
    const auto path = directory / "sparse";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, std::int64_t{1} << 31), 0); // 2 GiB, sparse
    close(fd);
    const auto file = FileOrNull(fileSystem.OpenFile(path.wstring().c_str(), FILE_MODE_READ));
    ASSERT_TRUE(file);

    const pid_t child = fork();
    if (child == 0) {
        const rlimit memory{rlim_t{256} << 20, rlim_t{256} << 20};
        if (setrlimit(RLIMIT_AS, &memory) != 0) {
            _exit(2);
        }
        CPayloadBuffer buffer;
        _exit(buffer.Load(*file, std::int64_t{1} << 31, PatchRecord{0, 0, 0, 0x7FFFFFFF}) ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the load succeeded; 2: no limit could be set";
}
#endif

} // namespace
