#pragma once

#include "ErrorOr.h"
#include "FileInfo.h"
#include "LockedView.h"

#include <cstdint>
#include <memory>

class CFileSystem;

// Platforms move a transfer in pieces of at most this many bytes.
constexpr std::uint32_t FILE_TRANSFER_PIECE = 0x400000;

// An open file with one current position. Reads and writes are unbuffered and go straight to the
// platform; deleting the object is the only way to close the file, and nothing is flushed or undone
// then. An operation that fails gives the failure with the reason of the platform's call that
// failed; an argument that an operation refuses never reaches the platform and fails with
// std::errc::invalid_argument.
class CAbstractFile {
public:
    CAbstractFile() = default;
    CAbstractFile(const CAbstractFile&) = delete;
    CAbstractFile& operator=(const CAbstractFile&) = delete;
    virtual ~CAbstractFile() = default;

    // Each operation says what it leaves behind when it fails.

    // Bytes read into `buffer` from the position, which ends after them; fewer than `size` only at
    // the end of the file; 0 and no move for a null buffer or a size of 0. A read that the platform
    // fails is that failure, with its reason: the buffer then holds what it read before it, and the
    // position is after those bytes.
    virtual ErrorOr<std::uint32_t> Read(void* buffer, std::uint32_t size) = 0;
    // Writes all `size` bytes at the position, which ends after them; nothing and no move for a null
    // buffer or a size of 0. A write that the platform stops short (a full disk, a size limit) fails
    // with its reason: the bytes before the stop are in the file, the position is after them, and
    // the rest are not written.
    virtual ErrorOr<void> Write(const void* buffer, std::uint32_t size) = 0;

    // Seek64 of the sign-extended position: a negative one is refused, position unchanged.
    virtual ErrorOr<void> Seek(std::int32_t position) = 0;
    // Skip64 of the sign-extended distance: one before the start is refused, position unchanged.
    virtual ErrorOr<void> Skip(std::int32_t distance) = 0;
    // SeekFromEnd64 of the sign-extended distance: a negative one is refused, position unchanged.
    virtual ErrorOr<void> SeekFromEnd(std::int32_t distance) = 0;
    // The low 32 bits of Tell64.
    virtual ErrorOr<std::uint32_t> Tell() = 0;
    // The low 32 bits of GetSize64.
    virtual ErrorOr<std::uint32_t> GetSize() = 0;

    // Moves to `position`, past the end too; a negative one or a platform refusal leaves the
    // position unchanged.
    virtual ErrorOr<void> Seek64(std::int64_t position) = 0;
    // Moves by `distance` either way; a target before the start or a refusal leaves the position
    // unchanged.
    virtual ErrorOr<void> Skip64(std::int64_t distance) = 0;
    // Moves to `distance` bytes before the end; a negative distance or one before the start leaves
    // the position unchanged.
    virtual ErrorOr<void> SeekFromEnd64(std::int64_t distance) = 0;
    // The position.
    virtual ErrorOr<std::int64_t> Tell64() = 0;
    // The size in bytes; position unchanged.
    virtual ErrorOr<std::int64_t> GetSize64() = 0;

    // SetSize64 of the zero-extended size: every 32-bit value is a size, none is refused.
    virtual ErrorOr<void> SetSize(std::uint32_t size) = 0;
    // Makes the file exactly `size` bytes long and leaves the position there. A negative size is
    // refused (nothing changed); a platform refusal leaves the length unchanged and the position
    // possibly at `size`.
    virtual ErrorOr<void> SetSize64(std::int64_t size) = 0;

    // Claims the disk space the file takes at `size` bytes, without changing its length or a byte of
    // it, so that writes up to that length cannot run out of space. Fails when the space is not
    // there: nothing is claimed and the file is as it was. Succeeds when the file is already as
    // long, or when the platform or its file system cannot claim space ahead (the writes then find
    // out).
    virtual ErrorOr<void> ClaimSize64(std::int64_t size) {
        (void)size;
        return {};
    }

    // Puts every byte written to the file, and its length, on the disk before it returns, so that a
    // power cut after it loses none of them. Fails when the platform does not confirm it (a write
    // that the disk failed late among them): the bytes are then in the file as far as the system
    // tells, but not known to be on the disk. Windows syncs only a file open for writing.
    virtual ErrorOr<void> Sync() = 0;

    // Takes an exclusive, non-blocking lock on the file for this object: fails at once when another
    // holder has it or the platform refuses, and then nothing is held; held until the object is
    // deleted.
    virtual ErrorOr<void> TryLock() = 0;
    // Takes a shared, non-blocking lock on the file for this object, as a reader does: any number
    // of holders share it, and it and TryLock's exclusive lock keep each other out. Works on a file
    // open for reading only. Fails at once when an exclusive holder has the file or the platform
    // refuses, and then nothing is held; held until the object is deleted. A file that cannot share
    // a lock fails with std::errc::not_supported.
    virtual ErrorOr<void> TryLockShared() { return std::make_error_code(std::errc::not_supported); }

    // A read-only view of the `size` bytes from `position`, locked in memory (see CLockedView);
    // null, and nothing held, for a size of 0, bytes that do not all lie within the file, or a
    // refusal of the mapping or of the lock (a locked-memory limit among them). The position is
    // unchanged either way. A file that cannot be mapped refuses every view.
    virtual std::unique_ptr<CLockedView> MapLocked(std::int64_t position, std::uint32_t size) {
        (void)position;
        (void)size;
        return nullptr;
    }

    // Replaces the description with a copy of `newInfo`; the file never shares an info.
    void SetInfo(const CFileInfo& newInfo) { info = newInfo.Clone(); }

    // The file system that opened the file; not owned, and read by no operation.
    CFileSystem* fileSystem = nullptr;
    std::unique_ptr<CFileInfo> info;
};

// Supplies the 32-bit operations in terms of the 64-bit ones, one virtual call each, so a class
// that changes a 64-bit operation changes its 32-bit form with it.
class CAbstractFile64 : public CAbstractFile {
public:
    ErrorOr<void> Seek(std::int32_t position) override { return Seek64(position); }
    ErrorOr<void> Skip(std::int32_t distance) override { return Skip64(distance); }
    ErrorOr<void> SeekFromEnd(std::int32_t distance) override { return SeekFromEnd64(distance); }
    ErrorOr<std::uint32_t> Tell() override { return Low32(Tell64()); }
    ErrorOr<std::uint32_t> GetSize() override { return Low32(GetSize64()); }
    // Zero-extended: every 32-bit value is a size, none is negative.
    ErrorOr<void> SetSize(std::uint32_t size) override { return SetSize64(static_cast<std::int64_t>(size)); }

private:
    static ErrorOr<std::uint32_t> Low32(const ErrorOr<std::int64_t>& told) {
        if (!told) {
            return told.Error();
        }
        return static_cast<std::uint32_t>(*told);
    }
};

// The refusal of an argument that never reaches the platform.
inline std::error_code RefusedArgument() {
    return std::make_error_code(std::errc::invalid_argument);
}

// Why a read that fell short did: the failure's reason, or none for the end of the file, which a
// caller that asked for bytes within the file meets only when the file shrank under it.
inline std::error_code ReasonOf(const ErrorOr<std::uint32_t>& read) {
    return read ? std::error_code() : read.Error();
}

// Reads `size` bytes from the position in full: a read that failed fails with its reason, and one
// that met the end of the file before them with none.
inline ErrorOr<void> ReadInFull(CAbstractFile& file, void* buffer, std::uint32_t size) {
    const ErrorOr<std::uint32_t> read = file.Read(buffer, size);
    if (!read || *read != size) {
        return ReasonOf(read);
    }
    return {};
}

// ReadInFull of the bytes at `position`; a refused positioning fails with its reason.
inline ErrorOr<void> ReadInFullAt(CAbstractFile& file, std::int64_t position, void* buffer,
                                  std::uint32_t size) {
    if (ErrorOr<void> moved = file.Seek64(position); !moved) {
        return moved;
    }
    return ReadInFull(file, buffer, size);
}

// The size of `file` as an unsigned count, for a caller that compares it with positions.
inline ErrorOr<std::uint64_t> FileSizeOf(CAbstractFile& file) {
    const ErrorOr<std::int64_t> size = file.GetSize64();
    if (!size) {
        return size.Error();
    }
    return static_cast<std::uint64_t>(*size);
}
