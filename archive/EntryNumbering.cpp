/*
 * Translates patch entry numbers into index positions or loose resource numbers, and back. Both
 * directions count by the short layout, so a number keeps its target in either index.
 */
#include "EntryNumbering.h"

#include "ArchiveEntry.h"
#include "LooseResourceFile.h"

EntryTarget ResolveEntryNumber(std::size_t entryCount, std::uint32_t entryNumber) {
    // Mapped in 64 bits, so no number wraps around into range.
    std::uint64_t mapped = entryNumber;
    // With 1366 entries, number 1207 becomes 1366, which is loose file 0, while 1206 stays an
    // index entry.
    if (entryCount == ARCHIVE_LONG_ENTRY_COUNT && mapped >= ARCHIVE_SHORT_ENTRY_COUNT) {
        mapped += ARCHIVE_LONG_ENTRY_COUNT - ARCHIVE_SHORT_ENTRY_COUNT;
    }
    if (mapped >= entryCount + LOOSE_RESOURCE_COUNT) {
        return {EntryTargetKind::Refused, 0};
    }
    if (mapped >= entryCount) {
        return {EntryTargetKind::LooseFile, static_cast<std::uint32_t>(mapped - entryCount)};
    }
    return {EntryTargetKind::IndexEntry, static_cast<std::uint32_t>(mapped)};
}

std::optional<std::uint32_t> EntryNumberOfIndexEntry(std::size_t entryCount, std::size_t index) {
    if (index >= ARCHIVE_SHORT_ENTRY_COUNT || index >= entryCount) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(index);
}

// Resource 5 is number 1212 in both layouts; in the long one, 1212 + 159 - 1366 gives 5 again.
std::uint32_t EntryNumberOfLooseFile(std::uint32_t resourceNumber) {
    return ARCHIVE_SHORT_ENTRY_COUNT + resourceNumber;
}
