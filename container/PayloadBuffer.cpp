/*
 * Reads payload bytes into page memory that is kept between loads, and hands them out by piece or
 * whole. CPatchPayload checks the requested range against the record and the file, then sends
 * short ranges through the read-ahead window and longer ones straight into the buffer; a large
 * whole payload is first tried as a locked view. Buffer and window are shared by every payload
 * built on the same CPayloadBuffer, so the next load overwrites the bytes returned before it.
 */
#include "PayloadBuffer.h"

#include "ContainerReader.h"
#include "filesystem/PageMemory.h"

#include <cstring>

CPayloadBuffer::~CPayloadBuffer() {
    FreePages(bytes, capacity);
    FreePages(window, PAYLOAD_READ_AHEAD);
}

// The old block goes before the new one comes, so only one is ever held.
bool CPayloadBuffer::Reserve(std::size_t size) {
    if (size <= capacity) {
        return true;
    }
    // Growing discards the old contents, so a caller reserves before it fills. A failed allocation
    // leaves capacity 0, and the next call with a nonzero size tries again.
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
    if (!Reserve(std::size_t{size} + PAYLOAD_ZERO_SLACK) || !ReadInFullAt(file, position, bytes, size)) {
        return false;
    }
    // A larger payload before this one may have left its bytes there.
    std::memset(bytes + size, 0, PAYLOAD_ZERO_SLACK);
    return true;
}

bool CPayloadBuffer::LoadNear(CAbstractFile& file, std::int64_t fileSize, std::int64_t position,
                              std::uint32_t size) {
    const auto inWindow = [&] {
        return windowFile == &file && position >= windowStart &&
               position + size <= windowStart + std::int64_t{windowLength};
    };
    if (!inWindow()) {
        // The window is disowned before its bytes are overwritten, so a failed seek or read cannot
        // leave old bounds describing new contents.
        windowFile = nullptr;
        if (window == nullptr) {
            window = static_cast<unsigned char*>(AllocatePages(PAYLOAD_READ_AHEAD));
        }
        const std::int64_t left = fileSize - position;
        const auto ahead =
            static_cast<std::uint32_t>(left < std::int64_t{PAYLOAD_READ_AHEAD} ? left : PAYLOAD_READ_AHEAD);
        // An empty payload may start past the end of the file; `left` is then negative and this
        // test keeps the wrapped `ahead` from being used.
        if (window != nullptr && position >= 0 && left >= std::int64_t{size} && file.Seek64(position)) {
            // A window that cannot be read is none: the payload is then read on its own.
            const ErrorOr<std::uint32_t> read = file.Read(window, ahead);
            windowLength = read ? *read : 0;
            windowStart = position;
            windowFile = &file;
        }
        // A read may succeed yet be too short: 100 bytes read for a 200-byte range fail this
        // second test.
        if (!inWindow()) {
            windowFile = nullptr;
            return LoadRange(file, position, size);
        }
    }
    if (!Reserve(std::size_t{size} + PAYLOAD_ZERO_SLACK)) {
        return false;
    }
    std::memcpy(bytes, window + (position - windowStart), size);
    std::memset(bytes + size, 0, PAYLOAD_ZERO_SLACK);
    return true;
}

PayloadBytes CPatchPayload::Load(std::uint32_t offset, std::uint32_t size) {
    const auto position = static_cast<std::int64_t>(record.dataOffset) + offset;
    const bool loaded = size <= PAYLOAD_READ_AHEAD_LIMIT ? buffer.LoadNear(file, fileSize, position, size)
                                                         : buffer.LoadRange(file, position, size);
    return loaded ? PayloadBytes{buffer.Data(), PAYLOAD_ZERO_SLACK} : PayloadBytes{nullptr, 0};
}

PayloadBytes CPatchPayload::Piece(std::uint32_t offset, std::uint32_t size) {
    view.reset();
    // Testing the offset first keeps the subtraction from wrapping: with 100 bytes of data, offset
    // 60 and size 50 are refused, as 50 exceeds 40.
    if (!LiesWithin(record.dataOffset, record.dataSize, fileSize) || offset > record.dataSize ||
        size > record.dataSize - offset) {
        return {nullptr, 0};
    }
    return Load(offset, size);
}

PayloadBytes CPatchPayload::Whole() {
    view.reset();
    if (!LiesWithin(record.dataOffset, record.dataSize, fileSize)) {
        return {nullptr, 0};
    }
    if (record.dataSize > PAYLOAD_MAPPED_ABOVE) {
        view = file.MapLocked(static_cast<std::int64_t>(record.dataOffset), record.dataSize);
        if (view) {
            // A view has no zero bytes of ours behind it, so the slack is reported as 0.
            return {view->Data(), 0};
        }
    }
    return Load(0, record.dataSize);
}
