/*
 * Turns a list of records into the bytes that close a container, and works out positions before
 * any payload is read. CContainerPlan gathers records and a running end. Its Tail then builds the
 * trailer, the optional checksum block and the joined bytes through the free functions, which keep
 * no state. Payloads must be added before EndPosition or Tail is asked for, since both read the
 * end as the table's position.
 */
#include "ContainerLayout.h"

#include "container/ChecksumBlock.h"

#include <cstring>

// The reader knows a block by where it lies, padding included.
static_assert(PATCH_END_ALIGNMENT - 1 <= CHECKSUM_BLOCK_PADDING_LIMIT);

namespace {

template <typename T> void AppendRaw(std::vector<std::uint8_t>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

} // namespace

PatchTrailer MakeTrailer(std::uint32_t tablePosition, std::uint32_t recordCount) {
    PatchTrailer trailer{};
    trailer.version = PATCH_VERSION;
    trailer.recordOffset = tablePosition;
    trailer.recordCount = recordCount;
    std::memcpy(trailer.signature, PATCH_SIGNATURE, sizeof(trailer.signature));
    return trailer;
}

// Counts the trailer itself, because the file's end is what must be aligned. With alignment 8 and
// a sum that leaves 5 over, 3 zeros are added.
std::uint64_t TrailerPadding(std::uint64_t tableEnd, std::uint32_t endAlignment) {
    if (endAlignment <= 1) {
        return 0;
    }
    const std::uint64_t rest = (tableEnd + sizeof(PatchTrailer)) % endAlignment;
    return rest == 0 ? 0 : endAlignment - rest;
}

std::vector<std::uint8_t> ContainerTail(const std::vector<PatchRecord>& records, const PatchTrailer& trailer,
                                        std::uint64_t tablePosition, std::uint32_t endAlignment,
                                        const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> out;
    for (const PatchRecord& record : records) {
        AppendRaw(out, record);
    }
    out.insert(out.end(), block.begin(), block.end());
    // At this point `out` holds the table and block, so the sum is where an unpadded trailer would
    // start.
    out.resize(out.size() + TrailerPadding(tablePosition + out.size(), endAlignment), 0);
    AppendRaw(out, trailer);
    return out;
}

std::vector<std::uint8_t> ChecksumBlockBytes(const std::vector<PatchRecord>& records,
                                             const PatchTrailer& trailer,
                                             const std::vector<std::uint64_t>& payloadChecksums) {
    ChecksumBlockHead head{};
    std::memcpy(head.magic, CHECKSUM_MAGIC, sizeof(head.magic));
    head.version = CHECKSUM_VERSION;
    head.recordCount = static_cast<std::uint32_t>(records.size());
    // This checksum takes in the trailer, so the trailer must be final by now.
    head.tableChecksum = TableChecksum(records.data(), head.recordCount, trailer);
    std::vector<std::uint8_t> out;
    AppendRaw(out, head);
    for (const std::uint64_t checksum : payloadChecksums) {
        AppendRaw(out, checksum);
    }
    // Comes last because it covers the head and the payload checksums; the list needs one value
    // for each record.
    AppendRaw(out, BlockChecksum(head, payloadChecksums.data()));
    return out;
}

// From an executable of 1000 bytes, payloads of 120 and 100 bytes land at 1000 and 1120, and the
// table at 1220.
std::uint64_t CContainerPlan::AddPayload(std::uint32_t entryIndex, std::uint32_t size) {
    const std::uint64_t position = end;
    records.push_back(PatchRecord{entryIndex, checksums ? CHECKSUM_RECORD_MARK : 0,
                                  static_cast<std::uint32_t>(position), size});
    end += size;
    return position;
}

std::uint64_t CContainerPlan::EndPosition() const {
    const auto count = static_cast<std::uint32_t>(records.size());
    // Must add up the same parts as Tail writes, or PositionsFit would judge a length other than
    // the real one.
    const std::uint64_t blockEnd =
        end + records.size() * sizeof(PatchRecord) + (checksums ? ChecksumBlockSize(count) : 0);
    return blockEnd + TrailerPadding(blockEnd, PATCH_END_ALIGNMENT) + sizeof(PatchTrailer);
}

std::vector<std::uint8_t> CContainerPlan::Tail(const std::vector<std::uint64_t>& payloadChecksums) const {
    PatchTrailer trailer =
        MakeTrailer(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(records.size()));
    if (!checksums) {
        return ContainerTail(records, trailer, end, PATCH_END_ALIGNMENT);
    }
    // The block follows the table; the trailer points at it before the table's checksum is taken.
    trailer.reserved = static_cast<std::uint32_t>(end + records.size() * sizeof(PatchRecord));
    return ContainerTail(records, trailer, end, PATCH_END_ALIGNMENT,
                         ChecksumBlockBytes(records, trailer, payloadChecksums));
}
