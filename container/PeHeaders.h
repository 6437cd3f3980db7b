#pragma once

// The headers at the start of a PE executable, in the file's layout, as far as this system reads
// them: the DOS header that points to the PE headers, the COFF file header and the section table.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "PE headers are read in the file's layout");

// The DOS header: only its magic and the position of the PE headers matter here.
struct PeDosHeader {
    char magic[2]; // "MZ"
    std::uint8_t unused[58];
    std::uint32_t newHeaderOffset; // e_lfanew: file position of the "PE\0\0" signature
};

// The "PE\0\0" signature and the COFF file header that follows it; the optional header comes next,
// then the section table.
struct PeFileHeader {
    char signature[4];
    std::uint16_t machine;
    std::uint16_t numberOfSections;
    std::uint32_t timeDateStamp;
    std::uint32_t pointerToSymbolTable;
    std::uint32_t numberOfSymbols;
    std::uint16_t sizeOfOptionalHeader;
    std::uint16_t characteristics;
};

// One entry of the section table. An image's section names are at most 8 bytes, held here without
// a terminator when they fill the field.
struct PeSectionHeader {
    char name[8];
    std::uint32_t virtualSize;
    std::uint32_t virtualAddress;
    std::uint32_t sizeOfRawData;
    std::uint32_t pointerToRawData; // file position of the section's bytes
    std::uint32_t pointerToRelocations;
    std::uint32_t pointerToLinenumbers;
    std::uint16_t numberOfRelocations;
    std::uint16_t numberOfLinenumbers;
    std::uint32_t characteristics;
};

static_assert(sizeof(PeDosHeader) == 64 && offsetof(PeDosHeader, newHeaderOffset) == 0x3c);
static_assert(sizeof(PeFileHeader) == 24 && offsetof(PeFileHeader, sizeOfOptionalHeader) == 20);
static_assert(sizeof(PeSectionHeader) == 40 && offsetof(PeSectionHeader, pointerToRawData) == 20);
static_assert(std::is_trivially_copyable_v<PeDosHeader> && std::is_trivially_copyable_v<PeFileHeader> &&
              std::is_trivially_copyable_v<PeSectionHeader>);

constexpr char PE_DOS_MAGIC[2] = {'M', 'Z'};
constexpr char PE_SIGNATURE[4] = {'P', 'E', '\0', '\0'};
