#include "EntryPlacement.h"

EntryPlacement PlaceEntry(const ArchiveEntry& entry, std::uint32_t payloadSize) {
    const std::uint64_t newSlot = SlotLength(payloadSize);
    // Payloads are 32-bit long, so the old slot is judged on the low half of the recorded size.
    const std::uint64_t oldSlot = SlotLength(entry.size & 0xFFFFFFFF);

    EntryPlacement placement{};
    placement.plain = entry.packing == 0;
    placement.inPlace = placement.plain && oldSlot == newSlot;
    placement.keepsRecord = placement.plain && entry.size == payloadSize;
    placement.fill = placement.keepsRecord ? 0 : static_cast<std::uint32_t>(newSlot - payloadSize);
    placement.payloadSize = payloadSize;
    placement.before = entry;
    return placement;
}
