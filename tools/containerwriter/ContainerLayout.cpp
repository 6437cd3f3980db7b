#include "ContainerLayout.h"

#include <cstring>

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

std::uint64_t TrailerPadding(std::uint64_t tableEnd, std::uint32_t endAlignment) {
    if (endAlignment <= 1) {
        return 0;
    }
    const std::uint64_t rest = (tableEnd + sizeof(PatchTrailer)) % endAlignment;
    return rest == 0 ? 0 : endAlignment - rest;
}

std::vector<std::uint8_t> ContainerTail(const std::vector<PatchRecord>& records, const PatchTrailer& trailer,
                                        std::uint64_t tablePosition, std::uint32_t endAlignment) {
    std::vector<std::uint8_t> out;
    for (const PatchRecord& record : records) {
        AppendRaw(out, record);
    }
    out.resize(out.size() + TrailerPadding(tablePosition + out.size(), endAlignment), 0);
    AppendRaw(out, trailer);
    return out;
}

std::uint64_t CContainerPlan::AddPayload(std::uint32_t entryIndex, std::uint32_t size) {
    const std::uint64_t position = end;
    records.push_back(PatchRecord{entryIndex, 0, static_cast<std::uint32_t>(position), size});
    end += size;
    return position;
}

std::uint64_t CContainerPlan::EndPosition() const {
    const std::uint64_t tableEnd = end + records.size() * sizeof(PatchRecord);
    return tableEnd + TrailerPadding(tableEnd, PATCH_END_ALIGNMENT) + sizeof(PatchTrailer);
}

std::vector<std::uint8_t> CContainerPlan::Tail() const {
    return ContainerTail(
        records, MakeTrailer(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(records.size())),
        end, PATCH_END_ALIGNMENT);
}
