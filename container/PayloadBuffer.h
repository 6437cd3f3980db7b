#pragma once

#include "PatchContainer.h"
#include "filesystem/AbstractFile.h"

#include <cstdint>
#include <memory>

// The memory that one payload at a time is read into. Container values decide its size, so running
// out of memory is a result, not the end of the program.
class CPayloadBuffer {
public:
    // Reads the payload of `record` whole from `file`, a file of `fileSize` bytes. False when it does
    // not lie inside the file, cannot be allocated, its positioning fails or the read falls short;
    // the buffer's contents are then undefined.
    bool Load(CAbstractFile& file, std::int64_t fileSize, const PatchRecord& record);

    const unsigned char* Data() const { return bytes.get(); }

private:
    std::unique_ptr<unsigned char[]> bytes;
};
