#pragma once

#include "container/PatchContainer.h"

#include <cstdint>
#include <vector>

// Builds the bytes of a patch container to append to an executable. Every field can be set, so a
// container may also be made malformed on purpose.
//
// Layout of the result: the payloads and raw bytes in the order they were added, then the record
// table, then the trailer.
class CContainerWriter {
public:
    // `executableSize`: the length of the file the container will be appended to; every position
    // in the container counts from that file's first byte.
    explicit CContainerWriter(std::uint64_t baseSize) : executableSize(baseSize) {}

    // Adds bytes to the body and gives their absolute position.
    std::uint32_t AddBytes(const std::vector<std::uint8_t>& bytes);
    // Adds a payload and a record pointing at it; gives the record's index in the table.
    std::size_t AddPayload(std::uint32_t entryIndex, const std::vector<std::uint8_t>& payload);
    // Adds a record exactly as given.
    std::size_t AddRecord(const PatchRecord& record);
    PatchRecord& Record(std::size_t index) { return records[index]; }
    const std::vector<PatchRecord>& Records() const { return records; }

    // Absolute position at which the record table will start.
    std::uint32_t TablePosition() const;
    // Absolute position just past the trailer: the length of the finished file.
    std::uint64_t EndPosition() const;
    // The trailer of a sound container for the records added so far.
    PatchTrailer DefaultTrailer() const;

    std::vector<std::uint8_t> Finish() const { return Finish(DefaultTrailer()); }
    std::vector<std::uint8_t> Finish(const PatchTrailer& trailer) const;

private:
    std::uint64_t executableSize;
    std::vector<std::uint8_t> body;
    std::vector<PatchRecord> records;
};
