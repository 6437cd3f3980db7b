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
// then. A read that the platform fails gives that failure with the reason the failing call gave;
// otherwise failure shows in the result: false from positioning, size setting and locking, 0 from
// Tell64 and GetSize64, a short count from a write. An argument that an operation refuses never
// reaches the platform.
class CAbstractFile {
public:
    CAbstractFile() = default;
    CAbstractFile(const CAbstractFile&) = delete;
    CAbstractFile& operator=(const CAbstractFile&) = delete;
    virtual ~CAbstractFile() = default;

    // Each operation says what it gives when it fails and what it leaves behind then.

    // Bytes read into `buffer` from the position, which ends after them; fewer than `size` only at
    // the end of the file; 0 and no move for a null buffer or a size of 0. A read that the platform
    // fails is that failure, with its reason: the buffer then holds what it read before it, and the
    // position is after those bytes.
    virtual ErrorOr<std::uint32_t> Read(void* buffer, std::uint32_t size) = 0;
    // Bytes written at the position, which ends after them; fewer than `size` when the platform
    // stops (a full disk, a size limit): those bytes are in the file, the rest are not; 0 and no
    // move for a null buffer or a size of 0.
    virtual std::uint32_t Write(const void* buffer, std::uint32_t size) = 0;

    // Seek64 of the sign-extended position: false for a negative one, position unchanged.
    virtual bool Seek(std::int32_t position) = 0;
    // Skip64 of the sign-extended distance: false before the start, position unchanged.
    virtual bool Skip(std::int32_t distance) = 0;
    // SeekFromEnd64 of the sign-extended distance: false for a negative one, position unchanged.
    virtual bool SeekFromEnd(std::int32_t distance) = 0;
    // The low 32 bits of Tell64: 0 on failure, like position 0 (or 4 GiB).
    virtual std::uint32_t Tell() = 0;
    // The low 32 bits of GetSize64: 0 on failure, like an empty file (or one of 4 GiB).
    virtual std::uint32_t GetSize() = 0;

    // Moves to `position`, past the end too; false for a negative one or a platform refusal, the
    // position unchanged.
    virtual bool Seek64(std::int64_t position) = 0;
    // Moves by `distance` either way; false before the start or on a refusal, position unchanged.
    virtual bool Skip64(std::int64_t distance) = 0;
    // Moves to `distance` bytes before the end; false for a negative distance or one before the
    // start, position unchanged.
    virtual bool SeekFromEnd64(std::int64_t distance) = 0;
    // The position; 0 on failure, the same value as the start of the file.
    virtual std::int64_t Tell64() = 0;
    // The size in bytes; 0 on failure, the same value as an empty file; position unchanged.
    virtual std::int64_t GetSize64() = 0;

    // SetSize64 of the zero-extended size: every 32-bit value is a size, none is refused.
    virtual bool SetSize(std::uint32_t size) = 0;
    // Makes the file exactly `size` bytes long and leaves the position there; false for a negative
    // size (nothing changed) or when the platform refuses (the length unchanged, the position
    // possibly at `size`).
    virtual bool SetSize64(std::int64_t size) = 0;

    // Claims the disk space the file takes at `size` bytes, without changing its length or a byte of
    // it, so that writes up to that length cannot run out of space. False when the space is not
    // there: nothing is claimed and the file is as it was. True when the file is already as long, or
    // when the platform or its file system cannot claim space ahead (the writes then find out).
    virtual bool ClaimSize64(std::int64_t size) {
        (void)size;
        return true;
    }

    // Puts every byte written to the file, and its length, on the disk before it returns, so that a
    // power cut after it loses none of them. False when the platform does not confirm it (a write
    // that the disk failed late among them): the bytes are then in the file as far as the system
    // tells, but not known to be on the disk. Windows syncs only a file open for writing.
    virtual bool Sync() = 0;

    // Takes an exclusive, non-blocking lock on the file for this object: false at once when another
    // holder has it or the platform refuses, and then nothing is held; held until the object is
    // deleted.
    virtual bool TryLock() = 0;
    // Takes a shared, non-blocking lock on the file for this object, as a reader does: any number
    // of holders share it, and it and TryLock's exclusive lock keep each other out. Works on a file
    // open for reading only. False at once when an exclusive holder has the file or the platform
    // refuses, and then nothing is held; held until the object is deleted.
    virtual bool TryLockShared() { return false; }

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
    bool Seek(std::int32_t position) override { return Seek64(position); }
    bool Skip(std::int32_t distance) override { return Skip64(distance); }
    bool SeekFromEnd(std::int32_t distance) override { return SeekFromEnd64(distance); }
    std::uint32_t Tell() override { return static_cast<std::uint32_t>(Tell64()); }
    std::uint32_t GetSize() override { return static_cast<std::uint32_t>(GetSize64()); }
    // Zero-extended: every 32-bit value is a size, none is negative.
    bool SetSize(std::uint32_t size) override { return SetSize64(static_cast<std::int64_t>(size)); }
};

// Whether `size` bytes were read from the position in full: false for a read that failed, and for
// the end of the file before them, for a caller that needs no reason.
inline bool ReadInFull(CAbstractFile& file, void* buffer, std::uint32_t size) {
    const ErrorOr<std::uint32_t> read = file.Read(buffer, size);
    return read && *read == size;
}

// Why a read that fell short did: the failure's reason, or none for the end of the file, which a
// caller that asked for bytes within the file meets only when the file shrank under it.
inline std::error_code ReasonOf(const ErrorOr<std::uint32_t>& read) {
    return read ? std::error_code() : read.Error();
}

// The size of `file`, told for sure. GetSize64 gives 0 on failure too, so a 0 is believed only when
// moving to the end tells 0 as well and the file has no byte before it: a move to one byte before
// the end is refused, and leaves the position at the end. False when the size cannot be told; the
// position is unchanged after a size other than 0.
inline bool TellFileSize(CAbstractFile& file, std::uint64_t& size) {
    const std::int64_t told = file.GetSize64();
    if (told > 0) {
        size = static_cast<std::uint64_t>(told);
        return true;
    }
    if (told < 0 || !file.SeekFromEnd64(0) || file.Tell64() != 0 || file.SeekFromEnd64(1)) {
        return false;
    }
    size = 0;
    return true;
}
