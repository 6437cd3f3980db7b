// A signal that interrupts a transfer must not end it. Reads and writes of a regular file are not
// interrupted by the kernel, so this program stands in for a slow disk: its own pread and pwrite,
// found before the C library's, deliver a real signal to a handler installed without SA_RESTART and
// then fail with EINTR, as an interrupted call does, before the transfer moves a byte. The calls that
// follow reach the C library.

#include "filesystem/FileSystem.h"
#include "filesystem/NativePath.h"
#include "tests/support/ResultValue.h"
#include "tests/support/ScratchFiles.h"

#include "NativeFileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// How many calls are still to be interrupted, and how many were.
volatile std::sig_atomic_t interruptionsLeft = 0;
volatile std::sig_atomic_t signalsHandled = 0;

void OnSignal(int) {
    signalsHandled = signalsHandled + 1;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// True when this call is interrupted: the signal has been delivered and handled.
bool Interrupted() {
    if (interruptionsLeft == 0) {
        return false;
    }
    interruptionsLeft = interruptionsLeft - 1;
    raise(SIGUSR1);
    errno = EINTR;
    return true;
}

} // namespace

extern "C" ssize_t pread(int descriptor, void* buffer, size_t size, off_t offset) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return Interrupted() ? -1 : next(descriptor, buffer, size, offset);
}

extern "C" ssize_t pwrite(int descriptor, const void* buffer, size_t size, off_t offset) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return Interrupted() ? -1 : next(descriptor, buffer, size, offset);
}

namespace {

using testsupport::Bytes;

class InterruptedTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the call is not restarted by the system
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
        signalsHandled = 0;
    }
    void TearDown() override {
        interruptionsLeft = 0;
        sigaction(SIGUSR1, &previous, nullptr);
    }

    std::unique_ptr<CAbstractFile> Open(std::uint32_t mode) {
        return FileOrNull(fileSystem.OpenFile(FromNativePath(path).c_str(), mode));
    }

    testsupport::CScratchDirectory scratch;
    std::filesystem::path path = scratch / "file.bin";
    CNativeFileSystem fileSystem;
    struct sigaction previous = {};
};

Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    return bytes;
}

TEST_F(InterruptedTransfer, ReadGoesOnToTheEnd) {
    const Bytes bytes = Pattern(300000);
    testsupport::WriteFileBytes(path, bytes);
    const std::unique_ptr<CAbstractFile> file = Open(FILE_MODE_READ);
    ASSERT_NE(file, nullptr);

    Bytes read(bytes.size());
    interruptionsLeft = 2;
    const ErrorOr<std::uint32_t> moved = file->Read(read.data(), static_cast<std::uint32_t>(read.size()));
    ASSERT_TRUE(moved) << moved.Error().message();
    EXPECT_EQ(*moved, bytes.size());
    EXPECT_EQ(signalsHandled, 2);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(testsupport::ValueOf(file->Tell64()), static_cast<std::int64_t>(bytes.size()));
}

TEST_F(InterruptedTransfer, WriteGoesOnToTheEnd) {
    const std::unique_ptr<CAbstractFile> file = Open(FILE_MODE_WRITE | FILE_MODE_CREATE);
    ASSERT_NE(file, nullptr);

    const Bytes bytes = Pattern(300000);
    interruptionsLeft = 2;
    EXPECT_TRUE(file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    EXPECT_EQ(signalsHandled, 2);
    EXPECT_EQ(testsupport::ValueOf(file->Tell64()), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(testsupport::ReadFileBytes(path), bytes);
}

} // namespace
