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
    return LiesWithin(record.dataOffset, record.dataSize, fileSize) &&
           LoadRange(file, static_cast<std::int64_t>(record.dataOffset), record.dataSize);
}

bool CPayloadBuffer::LoadRange(CAbstractFile& file, std::int64_t position, std::uint32_t size) {
    if (!Reserve(std::size_t{size} + PAYLOAD_ZERO_SLACK) || !file.Seek64(position) ||
        file.Read(bytes, size) != size) {
        return false;
    }
    // A larger payload before this one may have left its bytes there.
    std::memset(bytes + size, 0, PAYLOAD_ZERO_SLACK);
    return true;
}

PayloadBytes CPatchPayload::Piece(std::uint32_t offset, std::uint32_t size) {
    view.reset();
    if (!LiesWithin(record.dataOffset, record.dataSize, fileSize) || offset > record.dataSize ||
        size > record.dataSize - offset ||
        !buffer.LoadRange(file, static_cast<std::int64_t>(record.dataOffset + offset), size)) {
        return {nullptr, 0};
    }
    return {buffer.Data(), PAYLOAD_ZERO_SLACK};
}

PayloadBytes CPatchPayload::Whole() {
    view.reset();
    if (!LiesWithin(record.dataOffset, record.dataSize, fileSize)) {
        return {nullptr, 0};
    }
    if (record.dataSize > PAYLOAD_PIECE) {
        view = file.MapLocked(static_cast<std::int64_t>(record.dataOffset), record.dataSize);
        if (view) {
            return {view->Data(), 0};
        }
    }
    if (!buffer.LoadRange(file, static_cast<std::int64_t>(record.dataOffset), record.dataSize)) {
        return {nullptr, 0};
    }
    return {buffer.Data(), PAYLOAD_ZERO_SLACK};
}
