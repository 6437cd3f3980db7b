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
    std::uint32_t Write(const void* buffer, std::uint32_t size) override;
    bool Seek64(std::int64_t position) override;
    bool Skip64(std::int64_t distance) override;
    bool SeekFromEnd64(std::int64_t distance) override;
    std::int64_t Tell64() override;
    std::int64_t GetSize64() override;
    bool SetSize64(std::int64_t size) override;
    bool ClaimSize64(std::int64_t size) override;
    bool Sync() override;
    bool TryLock() override;
    bool TryLockShared() override;
    std::unique_ptr<CLockedView> MapLocked(std::int64_t position, std::uint32_t size) override;

private:
    // Takes the open file description's lock `recordLock` (F_WRLCK, F_RDLCK) over the whole file,
    // or flock's `fileLock` where the kernel has no such locks.
    bool Lock(short recordLock, int fileLock);

    int descriptor;
    std::int64_t position = 0; // a new file is at its start
};
