#include "PayloadBuffer.h"

#include "ContainerReader.h"
#include "filesystem/PageMemory.h"

#include <cstring>

CPayloadBuffer::~CPayloadBuffer() {
    FreePages(bytes, capacity);
}

// The old block goes before the new one comes, so only one is ever held.
bool CPayloadBuffer::Reserve(std::size_t size) {
    if (size <= capacity) {
        return true;
    }
    FreePages(bytes, capacity);
    bytes = static_cast<unsigned char*>(AllocatePages(size));
    capacity = bytes ? PageBlockLength(size) : 0;
    return bytes != nullptr;
}

bool CPayloadBuffer::Load(CAbstractFile& file, std::int64_t fileSize, const PatchRecord& record) {
    if (!LiesWithin(record.dataOffset, record.dataSize, fileSize) ||
        !Reserve(std::size_t{record.dataSize} + PAYLOAD_ZERO_SLACK) || !file.Seek64(record.dataOffset) ||
        file.Read(bytes, record.dataSize) != record.dataSize) {
        return false;
    }
    // A larger payload before this one may have left its bytes there.
    std::memset(bytes + record.dataSize, 0, PAYLOAD_ZERO_SLACK);
    return true;
}
