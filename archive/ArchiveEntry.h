#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "index records are used in the file's layout");

// One 32-byte record of the index file, in the file's own layout, so the whole index is read and
// single records are written straight from memory.
struct ArchiveEntry {
    std::uint64_t offset;     // position in the data file of the entry's first byte
    std::uint64_t size;       // length of the entry in bytes
    std::uint64_t storedSize; // a second length, written equal to size
    std::uint64_t packing;    // 0 for a plain entry; anything else moves the entry when replaced
};

static_assert(sizeof(ArchiveEntry) == 32 && std::is_trivially_copyable_v<ArchiveEntry>);
static_assert(std::has_unique_object_representations_v<ArchiveEntry>, "no padding between the fields");

// The two layouts of the index, 159 entries apart.
constexpr std::uint32_t ARCHIVE_SHORT_ENTRY_COUNT = 1207;
constexpr std::uint32_t ARCHIVE_LONG_ENTRY_COUNT = 1366;
