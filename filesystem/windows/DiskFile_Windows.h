#pragma once

// Private to the file layer: code above it reaches the platform through NativeFileSystem.h alone.
#ifndef PATCHER_FILE_LAYER_PRIVATE
#error "a header private to the file layer"
#endif

#include "filesystem/AbstractFile.h"

#include <windows.h>

// A file open through a Win32 handle. The position is the handle's file pointer: nothing is cached
// or buffered.
class CDiskFile_Windows : public CAbstractFile64 {
public:
    // Takes ownership of a handle that opened successfully.
    explicit CDiskFile_Windows(HANDLE openHandle) : handle(openHandle) {}
    ~CDiskFile_Windows() override;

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
    // Locks one byte far past any real size, exclusively when `exclusive` is LOCKFILE_EXCLUSIVE_LOCK.
    ErrorOr<void> LockFarByte(DWORD exclusive);

    HANDLE handle;
};
