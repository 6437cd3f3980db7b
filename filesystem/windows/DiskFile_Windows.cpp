#include "DiskFile_Windows.h"

#include <algorithm>

namespace {

// Moves `size` bytes in pieces. A failing call ends the transfer without counting its piece; a
// piece that moves less than asked (the end of the file, for a read) ends it with what it moved.
template <typename Buffer, typename Transfer>
std::uint32_t TransferInPieces(Buffer* buffer, std::uint32_t size, Transfer transfer) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t piece = std::min(size - done, FILE_TRANSFER_PIECE);
        DWORD moved = 0;
        if (!transfer(buffer + done, piece, &moved)) {
            return done;
        }
        if (moved != piece) {
            return done + moved;
        }
        done += piece;
    }
    return done;
}

// SetFilePointer and GetFileSize return the low half and write the high half back. A low half of
// all ones is a valid value unless the call also left an error code.
bool PointerCallFailed(DWORD low) {
    return low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR;
}

std::int64_t Join(DWORD low, LONG high) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low);
}

bool MovePointer(HANDLE handle, std::int64_t distance, DWORD method) {
    LONG high = static_cast<LONG>(distance >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
    return !PointerCallFailed(low);
}

} // namespace

CDiskFile_Windows::~CDiskFile_Windows() {
    CloseHandle(handle);
}

std::uint32_t CDiskFile_Windows::Read(void* buffer, std::uint32_t size) {
    return TransferInPieces(static_cast<unsigned char*>(buffer), size,
                            [this](unsigned char* at, std::uint32_t piece, DWORD* moved) {
                                return ReadFile(handle, at, piece, moved, nullptr) != FALSE;
                            });
}

std::uint32_t CDiskFile_Windows::Write(const void* buffer, std::uint32_t size) {
    return TransferInPieces(static_cast<const unsigned char*>(buffer), size,
                            [this](const unsigned char* at, std::uint32_t piece, DWORD* moved) {
                                return WriteFile(handle, at, piece, moved, nullptr) != FALSE;
                            });
}

bool CDiskFile_Windows::Seek64(std::int64_t position) {
    return position >= 0 && MovePointer(handle, position, FILE_BEGIN);
}

// The platform refuses a target before the start and leaves the pointer where it was.
bool CDiskFile_Windows::Skip64(std::int64_t distance) {
    return MovePointer(handle, distance, FILE_CURRENT);
}

bool CDiskFile_Windows::SeekFromEnd64(std::int64_t distance) {
    return distance >= 0 && MovePointer(handle, -distance, FILE_END);
}

std::int64_t CDiskFile_Windows::Tell64() {
    LONG high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
    return PointerCallFailed(low) ? 0 : Join(low, high);
}

std::int64_t CDiskFile_Windows::GetSize64() {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        return 0;
    }
    return Join(low, static_cast<LONG>(high));
}

// The pointer moves to the new end first and stays there even when the end cannot be set.
bool CDiskFile_Windows::SetSize64(std::int64_t size) {
    return size >= 0 && MovePointer(handle, size, FILE_BEGIN) && SetEndOfFile(handle) != FALSE;
}

// One byte far past any real size, so the lock never covers a byte that the application reads or
// writes through another handle: exclusive locks on Windows are mandatory for the bytes they cover.
// Closing the handle releases it.
bool CDiskFile_Windows::TryLock() {
    constexpr std::uint64_t lockOffset = 0x7FFFFFFFFFFFFFFEull;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(lockOffset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(lockOffset >> 32);
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
}
