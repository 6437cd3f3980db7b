#pragma once

#include "PatchContainer.h"
#include "archive/ReplacementPayload.h"
#include "filesystem/AbstractFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Zero bytes that lie behind every loaded payload: enough for the fill of any slot or loose file,
// so a writer may send a payload and its fill in one transfer.
constexpr std::uint32_t PAYLOAD_ZERO_SLACK = 128;

// The longest piece of a payload that is read at once where a payload may come in pieces. Larger
// pieces were measured slower: the piece no longer stays in the processor's caches between the
// read that fills it and the write that empties it.
constexpr std::uint32_t PAYLOAD_PIECE = 0x80000;

// Payloads up to this long are read through a read-ahead window: patches lay payloads back to
// back, so one read serves many small ones, and a run of small records costs one system call a
// record fewer.
constexpr std::uint32_t PAYLOAD_READ_AHEAD_LIMIT = 0x4000;
constexpr std::uint32_t PAYLOAD_READ_AHEAD = 0x20000;

// A payload held whole is mapped and locked when it is longer than this. Setting up and tearing
// down a locked view costs more than copying a few MiB into the kept buffer (measured with loose
// files of 1 MiB, and with 15 payloads of 4 to 8 MiB in place: 43 ms through the buffer against
// 61 ms through views), and up to this length the buffer stays within the run's memory allowance.
constexpr std::uint32_t PAYLOAD_MAPPED_ABOVE = 0x800000;

// The memory that the payloads of a run are read into, one at a time. It is kept from one payload
// to the next and grown only when a larger one comes, so memory stays that of the largest payload
// and fresh pages are paid for once, not per payload. Container values decide its size, so running
// out of memory is a result, not the end of the program.
class CPayloadBuffer {
public:
    CPayloadBuffer() = default;
    ~CPayloadBuffer();
    CPayloadBuffer(const CPayloadBuffer&) = delete;
    CPayloadBuffer& operator=(const CPayloadBuffer&) = delete;

    // Reads the payload of `record` whole from `file`, a file of `fileSize` bytes, and puts
    // PAYLOAD_ZERO_SLACK zero bytes behind it. False when it does not lie inside the file, cannot
    // be allocated, its positioning fails or the read falls short; the contents are then undefined.
    bool Load(CAbstractFile& file, std::int64_t fileSize, const PatchRecord& record);
    // Reads the `size` bytes at `position` in `file` the same way, with the zero slack behind them;
    // the caller has made sure that they lie inside the file.
    bool LoadRange(CAbstractFile& file, std::int64_t position, std::uint32_t size);
    // The same for a range of at most PAYLOAD_READ_AHEAD_LIMIT bytes: it is copied from the window
    // of the file last read ahead when it lies there; otherwise up to PAYLOAD_READ_AHEAD bytes from
    // `position` (within the file's `fileSize` bytes) are read into the window first. A read that
    // falls short of the range falls back to LoadRange, so the range is readable exactly when its
    // own bytes are. The file must not change while its window is kept.
    bool LoadNear(CAbstractFile& file, std::int64_t fileSize, std::int64_t position, std::uint32_t size);

    const unsigned char* Data() const { return bytes; }
    // A window read through `from`, a stand-in that reads the file `to`, is kept as `to`'s.
    void HandWindowTo(const CAbstractFile& from, const CAbstractFile& to) {
        if (windowFile == &from) {
            windowFile = &to;
        }
    }

private:
    bool Reserve(std::size_t size);

    unsigned char* bytes = nullptr;
    std::size_t capacity = 0;
    unsigned char* window = nullptr; // PAYLOAD_READ_AHEAD bytes once used
    const CAbstractFile* windowFile = nullptr;
    std::int64_t windowStart = 0;
    std::uint32_t windowLength = 0;
};

// The payload of one record of a patch, read from the patch file on demand into a run's payload
// buffer: a piece at a time, or whole. A whole payload longer than PAYLOAD_MAPPED_ABOVE is mapped from the
// patch file and locked in memory instead, which spares the copy into the buffer and memory of its
// size; where the
// platform refuses that, it is read into the buffer whole. Bytes that do not lie inside the file
// cannot be read.
class CPatchPayload final : public CReplacementPayload {
public:
    CPatchPayload(CAbstractFile& patchFile, std::int64_t patchFileSize, const PatchRecord& payloadRecord,
                  CPayloadBuffer& payloadBuffer)
        : file(patchFile), fileSize(patchFileSize), record(payloadRecord), buffer(payloadBuffer) {}

    std::uint32_t Size() const override { return record.dataSize; }
    std::uint32_t PieceLimit() const override { return PAYLOAD_PIECE; }
    PayloadBytes Piece(std::uint32_t offset, std::uint32_t size) override;
    PayloadBytes Whole() override;

private:
    PayloadBytes Load(std::uint32_t offset, std::uint32_t size);

    CAbstractFile& file;
    std::int64_t fileSize;
    PatchRecord record;
    CPayloadBuffer& buffer;
    std::unique_ptr<CLockedView> view;
};
