#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Patch entry numbers follow the short layout of the index whichever layout the archive holds:
// numbers below the short count name index entries, the next LOOSE_RESOURCE_COUNT numbers name
// loose resource files, and higher ones are refused. The long layout's extra entries are never
// addressed.
enum class EntryTargetKind {
    IndexEntry, // `number` is the entry's position in the index
    LooseFile,  // `number` is the resource number
    Refused,
};

struct EntryTarget {
    EntryTargetKind kind;
    std::uint32_t number;
};

// Where patch entry number `entryNumber` goes in an index of `entryCount` records (1207 or 1366).
EntryTarget ResolveEntryNumber(std::size_t entryCount, std::uint32_t entryNumber);

// The patch entry number that reaches index entry `index` of an index of `entryCount` records;
// none for the long layout's extra entries.
std::optional<std::uint32_t> EntryNumberOfIndexEntry(std::size_t entryCount, std::size_t index);

// The patch entry number that reaches loose resource file `resourceNumber`.
std::uint32_t EntryNumberOfLooseFile(std::uint32_t resourceNumber);
