#pragma once

#include "ArchiveEntry.h"

#include <cstdint>
#include <limits>

// Where a replacement payload goes in the data file and what it writes there, decided from the
// entry's record and the data file's end alone. The archive replaces by it and a preview of a run
// foretells by it, so the two cannot disagree.
//
// Every entry occupies a slot of its size raised to a multiple of 32. A plain entry whose slot
// length stays the same is rewritten in place; any other entry moves to the end of the data file.
// The payload is followed by zero fill up to the end of its slot, except when a plain entry keeps
// exactly its old length: then neither fill nor record is written.
struct EntryPlacement {
    bool inPlace;       // at the entry's offset; otherwise at the end of the data file
    bool keepsRecord;   // the record already describes the new payload
    bool plain;         // false for a packed entry, which always moves
    std::uint32_t fill; // zero bytes behind the payload
    std::uint32_t payloadSize;
    ArchiveEntry before; // the entry's record as the replacement finds it

    // Where the payload's first byte goes when the data file ends at `dataEnd`; a payload in place
    // goes to the entry's offset whatever the end.
    constexpr std::uint64_t Position(std::uint64_t dataEnd) const {
        return inPlace ? before.offset : dataEnd;
    }
    // A file position reaches the payload's first byte.
    constexpr bool Reachable(std::uint64_t dataEnd) const {
        return Position(dataEnd) <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    // Just past the last byte written to the data file, payload and fill.
    constexpr std::uint64_t WriteEnd(std::uint64_t dataEnd) const {
        return Position(dataEnd) + payloadSize + fill;
    }
    // The data file's end once payload and fill are written.
    constexpr std::uint64_t EndAfter(std::uint64_t dataEnd) const {
        const std::uint64_t end = WriteEnd(dataEnd);
        return end > dataEnd ? end : dataEnd;
    }
    // The entry's record afterwards: as it was, or plain with both lengths equal to the payload's.
    constexpr ArchiveEntry RecordAfter(std::uint64_t dataEnd) const {
        return keepsRecord ? before : ArchiveEntry{Position(dataEnd), payloadSize, payloadSize, 0};
    }
    // Bytes the replacement writes: payload and fill to the data file, and the record to the index
    // unless it is kept.
    constexpr std::uint64_t BytesWritten() const {
        return std::uint64_t{payloadSize} + fill + (keepsRecord ? 0 : sizeof(ArchiveEntry));
    }
};

constexpr std::uint32_t ARCHIVE_SLOT_ALIGNMENT = 32;

// The slot length of a payload of `size` bytes; computed in 64 bits, so it never wraps.
constexpr std::uint64_t SlotLength(std::uint64_t size) {
    return (size + (ARCHIVE_SLOT_ALIGNMENT - 1)) & ~std::uint64_t{ARCHIVE_SLOT_ALIGNMENT - 1};
}

EntryPlacement PlaceEntry(const ArchiveEntry& entry, std::uint32_t payloadSize);
