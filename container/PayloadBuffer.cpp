#include "PayloadBuffer.h"

#include "ContainerReader.h"

#include <new>

bool CPayloadBuffer::Load(CAbstractFile& file, std::int64_t fileSize, const PatchRecord& record) {
    bytes.reset();
    if (!LiesWithin(record.dataOffset, record.dataSize, fileSize)) {
        return false;
    }
    bytes.reset(new (std::nothrow) unsigned char[record.dataSize]);
    return bytes && file.Seek64(record.dataOffset) &&
           file.Read(bytes.get(), record.dataSize) == record.dataSize;
}
