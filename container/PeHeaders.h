#pragma once

// The headers at the start of a PE executable, in the file's layout, as far as this system reads
// them: the DOS header that points to the PE headers, the COFF file header, the places in the
// optional header that are read or changed, and the section table.

#include "filesystem/AbstractFile.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// One entry of the optional header's data directory.
struct PeDataDirectory {
    std::uint32_t virtualAddress; // for the security entry a file position, not an address
    std::uint32_t size;
};

static_assert(sizeof(PeDosHeader) == 64 && offsetof(PeDosHeader, newHeaderOffset) == 0x3c);
static_assert(sizeof(PeFileHeader) == 24 && offsetof(PeFileHeader, sizeOfOptionalHeader) == 20);
static_assert(sizeof(PeSectionHeader) == 40 && offsetof(PeSectionHeader, pointerToRawData) == 20);
static_assert(sizeof(PeDataDirectory) == 8);
static_assert(std::is_trivially_copyable_v<PeDosHeader> && std::is_trivially_copyable_v<PeFileHeader> &&
              std::is_trivially_copyable_v<PeSectionHeader> && std::is_trivially_copyable_v<PeDataDirectory>);

constexpr char PE_DOS_MAGIC[2] = {'M', 'Z'};
constexpr char PE_SIGNATURE[4] = {'P', 'E', '\0', '\0'};

// The optional header's magic for a 32-bit and a 64-bit image.
constexpr std::uint16_t PE_OPTIONAL_MAGIC_32 = 0x10b;
constexpr std::uint16_t PE_OPTIONAL_MAGIC_64 = 0x20b;
// Where the image's checksum lies in either kind of optional header.
constexpr std::uint64_t PE_OPTIONAL_CHECKSUM_OFFSET = 64;
// The data directory entries read here.
constexpr std::uint32_t PE_DIRECTORY_RESOURCE = 2;
constexpr std::uint32_t PE_DIRECTORY_SECURITY = 4;

// Where the headers of a well-formed PE file lie: its COFF header, the optional header and the
// data directory, whose entries all lie inside the optional header.
struct PeHeaderPlaces {
    PeFileHeader header{};
    std::uint64_t optionalHeaderPosition = 0;
    std::uint64_t directoryPosition = 0; // file position of data directory entry 0
    std::uint32_t directoryCount = 0;    // the entries the header counts and holds
    std::uint64_t sectionTablePosition = 0;
};

// The places of `file`, a file of `fileSize` bytes, when it has a DOS header, "PE\0\0", a COFF
// header and a 32- or 64-bit optional header; nothing otherwise. Fails when a positioning or a read
// fails, with its reason. Every read is judged against `fileSize` first, so none asks for bytes
// beyond the end. Leaves the position anywhere.
ErrorOr<std::optional<PeHeaderPlaces>> LocatePeHeaders(CAbstractFile& file, std::int64_t fileSize);

// Reads `size` bytes at `position` only when all of them lie inside a file of `fileSize` bytes:
// true when they were read, false when they do not all lie inside. Fails when the positioning or
// the read fails, with its reason (a file that shrank under the reader gives none).
ErrorOr<bool> ReadPeBytes(CAbstractFile& file, std::int64_t fileSize, std::uint64_t position, void* buffer,
                          std::uint32_t size);

// For a reader that takes a failed read as bytes that are not there: true only for bytes read.
inline bool PeBytesRead(const ErrorOr<bool>& read) {
    return read && *read;
}
