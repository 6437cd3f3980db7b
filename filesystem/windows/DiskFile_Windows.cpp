#include "DiskFile_Windows.h"

#include "filesystem/SystemError.h"

#include <algorithm>
#include <memory>

namespace {

// The bytes a transfer moved, and the reason the platform gave when a call of it failed.
struct Transferred {
    std::uint32_t done = 0;
    std::error_code error;
};

// Moves `size` bytes in pieces. A failing call ends the transfer without counting its piece; a
// piece that moves less than asked (the end of the file, for a read) ends it with what it moved.
template <typename Buffer, typename Transfer>
Transferred TransferInPieces(Buffer* buffer, std::uint32_t size, Transfer transfer) {
    Transferred transferred;
    if (buffer == nullptr || size == 0) {
        return transferred;
    }
    while (transferred.done < size) {
        const std::uint32_t piece = std::min(size - transferred.done, FILE_TRANSFER_PIECE);
        DWORD moved = 0;
        if (!transfer(buffer + transferred.done, piece, &moved)) {
            transferred.error = LastSystemError();
            return transferred;
        }
        transferred.done += moved;
        if (moved != piece) {
            return transferred;
        }
    }
    return transferred;
}

// SetFilePointer and GetFileSize return the low half and write the high half back. A low half of
// all ones is a valid value unless the call also left an error code.
bool PointerCallFailed(DWORD low) {
    return low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR;
}

std::int64_t Join(DWORD low, LONG high) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low);
}

ErrorOr<void> MovePointer(HANDLE handle, std::int64_t distance, DWORD method) {
    LONG high = static_cast<LONG>(distance >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
    if (PointerCallFailed(low)) {
        return LastSystemError();
    }
    return {};
}

} // namespace

CDiskFile_Windows::~CDiskFile_Windows() {
    CloseHandle(handle);
}

ErrorOr<std::uint32_t> CDiskFile_Windows::Read(void* buffer, std::uint32_t size) {
    const Transferred read = TransferInPieces(static_cast<unsigned char*>(buffer), size,
                                              [this](unsigned char* at, std::uint32_t piece, DWORD* moved) {
                                                  return ReadFile(handle, at, piece, moved, nullptr) != FALSE;
                                              });
    if (read.error) {
        return read.error;
    }
    return read.done;
}

// A piece that the platform took only in part, without a reason, is a disk that took no more.
ErrorOr<void> CDiskFile_Windows::Write(const void* buffer, std::uint32_t size) {
    const Transferred written =
        TransferInPieces(static_cast<const unsigned char*>(buffer), size,
                         [this](const unsigned char* at, std::uint32_t piece, DWORD* moved) {
                             return WriteFile(handle, at, piece, moved, nullptr) != FALSE;
                         });
    if (written.error) {
        return written.error;
    }
    if (buffer != nullptr && written.done != size) {
        return std::error_code(static_cast<int>(ERROR_HANDLE_DISK_FULL), std::system_category());
    }
    return {};
}

ErrorOr<void> CDiskFile_Windows::Seek64(std::int64_t position) {
    if (position < 0) {
        return RefusedArgument();
    }
    return MovePointer(handle, position, FILE_BEGIN);
}

// The platform refuses a target before the start and leaves the pointer where it was.
ErrorOr<void> CDiskFile_Windows::Skip64(std::int64_t distance) {
    return MovePointer(handle, distance, FILE_CURRENT);
}

ErrorOr<void> CDiskFile_Windows::SeekFromEnd64(std::int64_t distance) {
    if (distance < 0) {
        return RefusedArgument();
    }
    return MovePointer(handle, -distance, FILE_END);
}

ErrorOr<std::int64_t> CDiskFile_Windows::Tell64() {
    LONG high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
    if (PointerCallFailed(low)) {
        return LastSystemError();
    }
    return Join(low, high);
}

ErrorOr<std::int64_t> CDiskFile_Windows::GetSize64() {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        return LastSystemError();
    }
    return Join(low, static_cast<LONG>(high));
}

// The pointer moves to the new end first and stays there even when the end cannot be set.
ErrorOr<void> CDiskFile_Windows::SetSize64(std::int64_t size) {
    if (size < 0) {
        return RefusedArgument();
    }
    if (const ErrorOr<void> moved = MovePointer(handle, size, FILE_BEGIN); !moved) {
        return moved;
    }
    if (SetEndOfFile(handle) == FALSE) {
        return LastSystemError();
    }
    return {};
}

ErrorOr<void> CDiskFile_Windows::Sync() {
    if (FlushFileBuffers(handle) == FALSE) {
        return LastSystemError();
    }
    return {};
}

// The allocation grows past the end of the file, which stays where it is; a refusal for want of
// space leaves the file as it was. A file system that cannot allocate ahead lets the writes find
// out. An allocation below the end would cut the file, so only growth is asked for.
ErrorOr<void> CDiskFile_Windows::ClaimSize64(std::int64_t size) {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle, &length) || size <= length.QuadPart) {
        return {};
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = size;
    if (SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof(allocation)) != FALSE) {
        return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        return std::error_code(static_cast<int>(error), std::system_category());
    }
    return {};
}

// One byte far past any real size, so the lock never covers a byte that the application reads or
// writes through another handle: exclusive locks on Windows are mandatory for the bytes they cover.
// Closing the handle releases it.
ErrorOr<void> CDiskFile_Windows::TryLock() {
    return LockFarByte(LOCKFILE_EXCLUSIVE_LOCK);
}

// The same byte, shared: readers hold it together, and an exclusive holder keeps them all out.
ErrorOr<void> CDiskFile_Windows::TryLockShared() {
    return LockFarByte(0);
}

ErrorOr<void> CDiskFile_Windows::LockFarByte(DWORD exclusive) {
    constexpr std::uint64_t lockOffset = 0x7FFFFFFFFFFFFFFEull;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(lockOffset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(lockOffset >> 32);
    if (LockFileEx(handle, exclusive | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == FALSE) {
        return LastSystemError();
    }
    return {};
}

// A view starts on the allocation granularity at or before `position`. VirtualLock counts against
// the process's working-set minimum, which is small by default: when the lock is refused for that,
// the working set is raised by the view's length and the lock asked for once more.
std::unique_ptr<CLockedView> CDiskFile_Windows::MapLocked(std::int64_t at, std::uint32_t size) {
    LARGE_INTEGER fileSize{};
    if (size == 0 || at < 0 || !GetFileSizeEx(handle, &fileSize) || at > fileSize.QuadPart ||
        size > fileSize.QuadPart - at) {
        return nullptr;
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::int64_t granularity = system.dwAllocationGranularity;
    const std::int64_t start = at / granularity * granularity;
    const auto skip = static_cast<std::size_t>(at - start);
    const std::size_t length = skip + size;
    HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return nullptr;
    }
    void* base =
        MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(static_cast<std::uint64_t>(start) >> 32),
                      static_cast<DWORD>(start), length);
    CloseHandle(mapping); // the view keeps the mapping
    if (base == nullptr) {
        return nullptr;
    }
    bool locked = VirtualLock(base, length) != 0;
    if (!locked && GetLastError() == ERROR_WORKING_SET_QUOTA) {
        SIZE_T minimum = 0;
        SIZE_T maximum = 0;
        locked = GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum) &&
                 SetProcessWorkingSetSize(GetCurrentProcess(), minimum + length, maximum + length) &&
                 VirtualLock(base, length);
    }
    if (!locked) {
        UnmapViewOfFile(base);
        return nullptr;
    }
    return std::make_unique<CLockedView>(base, length, skip);
}

CLockedView::~CLockedView() {
    VirtualUnlock(base, length);
    UnmapViewOfFile(base);
}
