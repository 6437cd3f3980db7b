#pragma once

// A reader judges the bytes it reads; when a read or a positioning fails on the way, its verdict is
// no judgement of those bytes. The watch stands in for the file while a reader judges it, passes
// every operation on, and keeps the first read or positioning that failed with the system's reason.
// It tells failures apart only for a reader that asks for nothing beyond the file's end, as the
// container's checks do: there a short read is always a failed one.

#include "filesystem/AbstractFile.h"

#include <cstdint>
#include <memory>
#include <system_error>

class CReadFailureWatch final : public CAbstractFile64 {
public:
    explicit CReadFailureWatch(CAbstractFile& watchedFile) : file(watchedFile) {}

    // True once a read fell short or a positioning was refused.
    bool Failed() const { return failed; }
    // The system's reason for the first such failure; empty when it gave none.
    const std::error_code& Reason() const { return reason; }

    // A read that failed gives its own reason; one that ended early gives none.
    ErrorOr<std::uint32_t> Read(void* buffer, std::uint32_t size) override {
        ErrorOr<std::uint32_t> read = file.Read(buffer, size);
        if (!read) {
            NoteFailure(read.Error());
        } else if (buffer != nullptr && *read != size) {
            NoteFailure({});
        }
        return read;
    }
    ErrorOr<void> Write(const void* buffer, std::uint32_t size) override { return file.Write(buffer, size); }
    ErrorOr<void> Seek64(std::int64_t position) override { return Note(file.Seek64(position)); }
    ErrorOr<void> Skip64(std::int64_t distance) override { return Note(file.Skip64(distance)); }
    ErrorOr<void> SeekFromEnd64(std::int64_t distance) override { return Note(file.SeekFromEnd64(distance)); }
    ErrorOr<std::int64_t> Tell64() override { return file.Tell64(); }
    ErrorOr<std::int64_t> GetSize64() override { return file.GetSize64(); }
    ErrorOr<void> SetSize64(std::int64_t size) override { return file.SetSize64(size); }
    ErrorOr<void> ClaimSize64(std::int64_t size) override { return file.ClaimSize64(size); }
    ErrorOr<void> Sync() override { return file.Sync(); }
    ErrorOr<void> TryLock() override { return file.TryLock(); }
    ErrorOr<void> TryLockShared() override { return file.TryLockShared(); }
    std::unique_ptr<CLockedView> MapLocked(std::int64_t position, std::uint32_t size) override {
        return file.MapLocked(position, size);
    }

private:
    void NoteFailure(const std::error_code& error) {
        if (!failed) {
            failed = true;
            reason = error;
        }
    }
    ErrorOr<void> Note(ErrorOr<void> moved) {
        if (!moved) {
            NoteFailure(moved.Error());
        }
        return moved;
    }

    CAbstractFile& file;
    bool failed = false;
    std::error_code reason;
};
