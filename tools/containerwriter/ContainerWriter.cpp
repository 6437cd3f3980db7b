#include "ContainerWriter.h"

#include <cstring>

namespace {

template <typename T> void AppendRaw(std::vector<std::uint8_t>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

} // namespace

std::uint32_t CContainerWriter::AddBytes(const std::vector<std::uint8_t>& bytes) {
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
    PatchTrailer trailer{};
    trailer.version = PATCH_VERSION;
    trailer.recordOffset = TablePosition();
    trailer.recordCount = static_cast<std::uint32_t>(records.size());
    std::memcpy(trailer.signature, PATCH_SIGNATURE, sizeof(trailer.signature));
    return trailer;
}

std::vector<std::uint8_t> CContainerWriter::Finish(const PatchTrailer& trailer) const {
    std::vector<std::uint8_t> out = body;
    for (const PatchRecord& record : records) {
        AppendRaw(out, record);
    }
    AppendRaw(out, trailer);
    return out;
}
