#include "PeHeaders.h"

#include <algorithm>
#include <cstring>

namespace {

// Where the directory count lies in each kind of optional header; the entries follow it.
constexpr std::uint64_t DIRECTORY_COUNT_OFFSET_32 = 92;
constexpr std::uint64_t DIRECTORY_COUNT_OFFSET_64 = 108;

} // namespace

bool ReadPeBytes(CAbstractFile& file, std::int64_t fileSize, std::uint64_t position, void* buffer,
                 std::uint32_t size) {
    return fileSize >= 0 && position <= static_cast<std::uint64_t>(fileSize) &&
           size <= static_cast<std::uint64_t>(fileSize) - position &&
           file.Seek64(static_cast<std::int64_t>(position)) && ReadInFull(file, buffer, size);
}

std::optional<PeHeaderPlaces> LocatePeHeaders(CAbstractFile& file, std::int64_t fileSize) {
    PeDosHeader dos{};
    if (!ReadPeBytes(file, fileSize, 0, &dos, sizeof(dos)) ||
        std::memcmp(dos.magic, PE_DOS_MAGIC, sizeof(PE_DOS_MAGIC)) != 0) {
        return std::nullopt;
    }
    PeHeaderPlaces places;
    const std::uint64_t headerPosition = dos.newHeaderOffset;
    if (!ReadPeBytes(file, fileSize, headerPosition, &places.header, sizeof(places.header)) ||
        std::memcmp(places.header.signature, PE_SIGNATURE, sizeof(PE_SIGNATURE)) != 0) {
        return std::nullopt;
    }
    places.optionalHeaderPosition = headerPosition + sizeof(places.header);
    places.sectionTablePosition = places.optionalHeaderPosition + places.header.sizeOfOptionalHeader;

    std::uint16_t magic = 0;
    if (places.header.sizeOfOptionalHeader < sizeof(magic) ||
        !ReadPeBytes(file, fileSize, places.optionalHeaderPosition, &magic, sizeof(magic))) {
        return std::nullopt;
    }
    std::uint64_t countOffset = 0;
    if (magic == PE_OPTIONAL_MAGIC_32) {
        countOffset = DIRECTORY_COUNT_OFFSET_32;
    } else if (magic == PE_OPTIONAL_MAGIC_64) {
        countOffset = DIRECTORY_COUNT_OFFSET_64;
    } else {
        return std::nullopt;
    }
    std::uint32_t count = 0;
    if (countOffset + sizeof(count) > places.header.sizeOfOptionalHeader ||
        !ReadPeBytes(file, fileSize, places.optionalHeaderPosition + countOffset, &count, sizeof(count))) {
        return std::nullopt;
    }
    // Only the entries that lie inside the optional header count, whatever the header claims.
    const std::uint64_t room =
        (places.header.sizeOfOptionalHeader - countOffset - sizeof(count)) / sizeof(PeDataDirectory);
    places.directoryCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room));
    places.directoryPosition = places.optionalHeaderPosition + countOffset + sizeof(count);
    return places;
}
