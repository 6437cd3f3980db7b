#pragma once

// Private to the file layer: code above it reaches the platform through NativeFileSystem.h alone.
#ifndef PATCHER_FILE_LAYER_PRIVATE
#error "a header private to the file layer"
#endif

#include "filesystem/AbstractFile.h"

// A file open through a POSIX descriptor. The position is kept here, and reads and writes go to it
// with pread and pwrite, so that moving it costs no system call; the descriptor's own offset is not
// used. Nothing is buffered: every transfer and size operation goes straight to the kernel.
class CDiskFile_Posix : public CAbstractFile64 {
public:
    // Takes ownership of an open descriptor.
    explicit CDiskFile_Posix(int openDescriptor) : descriptor(openDescriptor) {}
    ~CDiskFile_Posix() override;

    ErrorOr<std::uint32_t> Read(void* buffer, std::uint32_t size) override;
    ErrorOr<void> Write(const void* buffer, std::uint32_t size) override;
    ErrorOr<void> Seek64(std::int64_t position) override;
    ErrorOr<void> Skip64(std::int64_t distance) override;
    ErrorOr<void> SeekFromEnd64(std::int64_t distance) override;
    ErrorOr<std::int64_t> Tell64() override;
    ErrorOr<std::int64_t> GetSize64() override;
    ErrorOr<void> SetSize64(std::int64_t size) override;
    ErrorOr<void> ClaimSize64(std::int64_t size) override;
    ErrorOr<void> Sync() override;
    ErrorOr<void> TryLock() override;
    ErrorOr<void> TryLockShared() override;
    std::unique_ptr<CLockedView> MapLocked(std::int64_t position, std::uint32_t size) override;

private:
    // Takes the open file description's lock `recordLock` (F_WRLCK, F_RDLCK) over the whole file,
    // or flock's `fileLock` where the kernel has no such locks.
    ErrorOr<void> Lock(short recordLock, int fileLock);

    int descriptor;
    std::int64_t position = 0; // a new file is at its start
};
