#pragma once

#include "ArchiveEntry.h"

#include <cstdint>

// Where a replacement payload goes in the data file, decided from the entry's record alone, so a
// replacement and any preview of it agree.
//
// Every entry occupies a slot of its size raised to a multiple of 32. A plain entry whose slot
// length stays the same is rewritten in place; any other entry moves to the end of the data file.
// The payload is followed by zero fill up to the end of its slot, except when a plain entry keeps
// exactly its old length: then neither fill nor record is written.
struct EntryPlacement {
    bool inPlace;       // at the entry's offset; otherwise at the end of the data file
    bool keepsRecord;   // the record already describes the new payload
    std::uint32_t fill; // zero bytes behind the payload
};

constexpr std::uint32_t ARCHIVE_SLOT_ALIGNMENT = 32;

// The slot length of a payload of `size` bytes; computed in 64 bits, so it never wraps.
constexpr std::uint64_t SlotLength(std::uint64_t size) {
    return (size + (ARCHIVE_SLOT_ALIGNMENT - 1)) & ~std::uint64_t{ARCHIVE_SLOT_ALIGNMENT - 1};
}

EntryPlacement PlaceEntry(const ArchiveEntry& entry, std::uint32_t payloadSize);

// The record of an entry whose new payload of `payloadSize` bytes was written at `position`: plain,
// with both lengths equal to the payload's.
constexpr ArchiveEntry ReplacedRecord(std::uint64_t position, std::uint32_t payloadSize) {
    return ArchiveEntry{position, payloadSize, payloadSize, 0};
}
