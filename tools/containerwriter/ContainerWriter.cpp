/*
 * Collects payload bytes and records in memory and joins them into a container. The body leaves
 * out the executable, so its length is added to each position given out. Adding bytes moves the
 * table, so a trailer from DefaultTrailer fits only if nothing is added before Finish.
 */
#include "ContainerWriter.h"

#include "ContainerLayout.h"

std::uint32_t CContainerWriter::AddBytes(const std::vector<std::uint8_t>& bytes) {
    // Taken before the insert, so it names the first new byte. The cast keeps 32 bits;
    // patchbuilder checks the 4 GiB limit before it adds a payload.
    const auto position = static_cast<std::uint32_t>(executableSize + body.size());
    body.insert(body.end(), bytes.begin(), bytes.end());
    return position;
}

std::size_t CContainerWriter::AddPayload(std::uint32_t entryIndex, const std::vector<std::uint8_t>& payload) {
    PatchRecord record{};
    record.entryIndex = entryIndex;
    record.dataOffset = AddBytes(payload);
    record.dataSize = static_cast<std::uint32_t>(payload.size());
    return AddRecord(record);
}

std::size_t CContainerWriter::AddRecord(const PatchRecord& record) {
    records.push_back(record);
    return records.size() - 1;
}

std::uint32_t CContainerWriter::TablePosition() const {
    return static_cast<std::uint32_t>(executableSize + body.size());
}

std::uint64_t CContainerWriter::EndPosition() const {
    return executableSize + body.size() + records.size() * sizeof(PatchRecord) + sizeof(PatchTrailer);
}

PatchTrailer CContainerWriter::DefaultTrailer() const {
    return MakeTrailer(TablePosition(), static_cast<std::uint32_t>(records.size()));
}

std::vector<std::uint8_t> CContainerWriter::Finish(const PatchTrailer& trailer) const {
    // Unpadded, so tests can place every byte where they want it.
    std::vector<std::uint8_t> out = body;
    // An alignment of 1 makes TrailerPadding return 0.
    const std::vector<std::uint8_t> tail = ContainerTail(records, trailer, TablePosition(), 1);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}
