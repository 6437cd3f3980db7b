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

    const unsigned char* Data() const { return bytes; }

private:
    bool Reserve(std::size_t size);

    unsigned char* bytes = nullptr;
    std::size_t capacity = 0;
};

// The payload of one record of a patch, read from the patch file on demand into a run's payload
// buffer: a piece at a time, or whole. A whole payload longer than one piece is mapped from the
// patch file and locked in memory instead, which spares the copy into the buffer; where the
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
    CAbstractFile& file;
    std::int64_t fileSize;
    PatchRecord record;
    CPayloadBuffer& buffer;
    std::unique_ptr<CLockedView> view;
};
