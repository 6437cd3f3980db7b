#pragma once

#include "container/PatchContainer.h"

#include <cstdint>
#include <vector>

// How this project lays out the containers it writes: the payloads back to back in the order of
// their records, then the record table, then (optionally) the checksum block, then (optionally)
// zero bytes, then the trailer. The reader ignores bytes between the table and the trailer, so the
// block can sit there and the zeros can make the file end on a fixed boundary.

// Patches end on a multiple of this, so that a signature appended later needs no padding of its own.
constexpr std::uint32_t PATCH_END_ALIGNMENT = 8;

// A sound trailer for a table of `recordCount` records at `tablePosition`.
PatchTrailer MakeTrailer(std::uint32_t tablePosition, std::uint32_t recordCount);

// Zero bytes to place before the trailer so that a file whose table ends at `tableEnd` ends on a
// multiple of `endAlignment`.
std::uint64_t TrailerPadding(std::uint64_t tableEnd, std::uint32_t endAlignment);

// The bytes that close a container: the table, `block`, TrailerPadding zero bytes, the trailer.
std::vector<std::uint8_t> ContainerTail(const std::vector<PatchRecord>& records, const PatchTrailer& trailer,
                                        std::uint64_t tablePosition, std::uint32_t endAlignment,
                                        const std::vector<std::uint8_t>& block = {});

// The checksum block for `records` and `trailer` as they will lie in the file (the records already
// marked, the trailer already pointing at the block), with the payloads' checksums in table order.
std::vector<std::uint8_t> ChecksumBlockBytes(const std::vector<PatchRecord>& records,
                                             const PatchTrailer& trailer,
                                             const std::vector<std::uint64_t>& payloadChecksums);

// The layout of a container planned from the payloads' sizes alone, so that every position is
// known, and every limit judged, before a payload byte is read; the caller then writes the
// payloads in order and the Tail.
class CContainerPlan {
public:
    // `executableSize`: the length of the file the container is appended to. `checksums`: the
    // container carries a checksum block after its table, and its records the mark.
    explicit CContainerPlan(std::uint64_t executableSize, bool withChecksums = false)
        : end(executableSize), checksums(withChecksums) {}

    // Places the next payload at the end of those placed so far; gives its 64-bit position. The
    // record holds its low 32 bits, so check PositionsFit before using the records.
    std::uint64_t AddPayload(std::uint32_t entryIndex, std::uint32_t size);

    std::uint64_t TablePosition() const { return end; }
    // The length of the finished file.
    std::uint64_t EndPosition() const;
    // Every position and the file's end lie below 4 GiB, as 32-bit positions demand.
    bool PositionsFit() const { return EndPosition() <= UINT32_MAX; }

    const std::vector<PatchRecord>& Records() const { return records; }
    // `payloadChecksums`: one for each payload in order, when the plan has checksums.
    std::vector<std::uint8_t> Tail(const std::vector<std::uint64_t>& payloadChecksums = {}) const;

private:
    std::uint64_t end;
    bool checksums;
    std::vector<PatchRecord> records;
};
