#pragma once

#include "FileInfo.h"

#include <cstdint>
#include <memory>

class CFileSystem;

// Platforms move a transfer in pieces of at most this many bytes.
constexpr std::uint32_t FILE_TRANSFER_PIECE = 0x400000;

// An open file with one current position. Reads and writes are unbuffered and go straight to the
// platform; deleting the object is the only way to close the file. Failure shows in the result:
// false from positioning and size setting, 0 from Tell64 and GetSize64, a short count from a
// transfer. An argument that an operation refuses never reaches the platform.
class CAbstractFile {
public:
    CAbstractFile() = default;
    CAbstractFile(const CAbstractFile&) = delete;
    CAbstractFile& operator=(const CAbstractFile&) = delete;
    virtual ~CAbstractFile() = default;

    // Transfers at the current position and leaves it after the last byte moved. A null buffer or
    // a size of 0 moves nothing and gives 0.
    virtual std::uint32_t Read(void* buffer, std::uint32_t size) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t size) = 0;

    virtual bool Seek(std::int32_t position) = 0;
    virtual bool Skip(std::int32_t distance) = 0;
    // Moves to `distance` bytes before the end; a negative distance is refused.
    virtual bool SeekFromEnd(std::int32_t distance) = 0;
    virtual std::uint32_t Tell() = 0;
    virtual std::uint32_t GetSize() = 0;

    virtual bool Seek64(std::int64_t position) = 0;
    virtual bool Skip64(std::int64_t distance) = 0;
    virtual bool SeekFromEnd64(std::int64_t distance) = 0;
    virtual std::int64_t Tell64() = 0;
    virtual std::int64_t GetSize64() = 0;

    // Makes the file exactly `size` bytes long and leaves the position there.
    virtual bool SetSize(std::uint32_t size) = 0;
    virtual bool SetSize64(std::int64_t size) = 0;

    // Takes an exclusive, non-blocking lock on the file for this object: false at once when another
    // holder has it or the platform refuses; held until the object is deleted.
    virtual bool TryLock() = 0;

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
