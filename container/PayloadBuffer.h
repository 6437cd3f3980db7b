#pragma once

#include "PatchContainer.h"
#include "filesystem/AbstractFile.h"

#include <cstddef>
#include <cstdint>

// Zero bytes that lie behind every loaded payload: enough for the fill of any slot or loose file,
// so a writer may send a payload and its fill in one transfer.
constexpr std::uint32_t PAYLOAD_ZERO_SLACK = 128;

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

    const unsigned char* Data() const { return bytes; }

private:
    bool Reserve(std::size_t size);

    unsigned char* bytes = nullptr;
    std::size_t capacity = 0;
};
