#pragma once

// The patch container appended to the patcher's executable: payloads, a table of PatchRecord and,
// in the last 24 bytes of the file, a PatchTrailer. Positions are absolute 32-bit file positions.
// The records are used in memory exactly as they lie in the file.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "container records are read in the file's layout");

constexpr std::uint32_t PATCH_VERSION = 1;
constexpr char PATCH_SIGNATURE[8] = {'P', 'A', 'T', 'C', 'H', 'D', 'A', 'T'}; // no terminator
constexpr std::uint32_t PATCH_TRAILER_HEAD_SIZE = 16;
constexpr std::uint32_t PATCH_SIGNATURE_SIZE = sizeof(PATCH_SIGNATURE);
// The table's byte length is a 32-bit quantity, so it holds fewer records than this.
constexpr std::uint64_t PATCH_RECORD_LIMIT = std::uint64_t{1} << 28;

struct PatchRecord {
    std::uint32_t entryIndex; // the archive entry that the payload replaces
    std::uint32_t reserved;
    std::uint32_t dataOffset; // absolute file position of the payload
    std::uint32_t dataSize;   // 0: the record is skipped
};

struct PatchTrailer {
    std::uint32_t version;
    std::uint32_t reserved;
    std::uint32_t recordOffset; // absolute file position of the record table
    std::uint32_t recordCount;
    char signature[8];
};

static_assert(sizeof(PatchRecord) == 16 && std::is_trivially_copyable_v<PatchRecord>);
static_assert(sizeof(PatchTrailer) == 24 && std::is_trivially_copyable_v<PatchTrailer>);
static_assert(offsetof(PatchTrailer, signature) == PATCH_TRAILER_HEAD_SIZE);
