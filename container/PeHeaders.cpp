/*
 * Walks from the DOS header to the PE headers and on to the data directory, each step taking its
 * position from bytes the previous ones checked. Every read goes through ReadPeBytes, which
 * compares the range with the file size before touching the file. Failed reads come back as
 * errors, while missing or unfit bytes give an empty optional.
 */
#include "PeHeaders.h"

#include <algorithm>
#include <cstring>

namespace {

// Where the directory count lies in each kind of optional header; the entries follow it.
constexpr std::uint64_t DIRECTORY_COUNT_OFFSET_32 = 92;
constexpr std::uint64_t DIRECTORY_COUNT_OFFSET_64 = 108;

} // namespace

ErrorOr<bool> ReadPeBytes(CAbstractFile& file, std::int64_t fileSize, std::uint64_t position, void* buffer,
                          std::uint32_t size) {
    // The position is tested first so that the subtraction cannot wrap. With fileSize 100 and
    // position 96, a size of 4 passes and a size of 8 gives false.
    if (fileSize < 0 || position > static_cast<std::uint64_t>(fileSize) ||
        size > static_cast<std::uint64_t>(fileSize) - position) {
        return false;
    }
    if (const ErrorOr<void> read = ReadInFullAt(file, static_cast<std::int64_t>(position), buffer, size);
        !read) {
        return read.Error();
    }
    return true;
}

ErrorOr<std::optional<PeHeaderPlaces>> LocatePeHeaders(CAbstractFile& file, std::int64_t fileSize) {
    // A read that failed is the answer; bytes outside the file, or bytes that do not hold, are no
    // headers.
    const auto read = [&](std::uint64_t position, void* buffer, std::uint32_t size) {
        return ReadPeBytes(file, fileSize, position, buffer, size);
    };
    PeDosHeader dos{};
    if (const ErrorOr<bool> got = read(0, &dos, sizeof(dos)); !got) {
        return got.Error();
    } else if (!*got || std::memcmp(dos.magic, PE_DOS_MAGIC, sizeof(PE_DOS_MAGIC)) != 0) {
        return std::optional<PeHeaderPlaces>();
    }
    PeHeaderPlaces places;
    // Held in 64 bits, so adding header sizes to an offset near 0xFFFFFFFF cannot wrap back into
    // the file.
    const std::uint64_t headerPosition = dos.newHeaderOffset;
    if (const ErrorOr<bool> got = read(headerPosition, &places.header, sizeof(places.header)); !got) {
        return got.Error();
    } else if (!*got || std::memcmp(places.header.signature, PE_SIGNATURE, sizeof(PE_SIGNATURE)) != 0) {
        return std::optional<PeHeaderPlaces>();
    }
    places.optionalHeaderPosition = headerPosition + sizeof(places.header);
    places.sectionTablePosition = places.optionalHeaderPosition + places.header.sizeOfOptionalHeader;

    std::uint16_t magic = 0;
    // With a shorter optional header, the magic would be taken from bytes that belong to what
    // follows it.
    if (places.header.sizeOfOptionalHeader < sizeof(magic)) {
        return std::optional<PeHeaderPlaces>();
    }
    if (const ErrorOr<bool> got = read(places.optionalHeaderPosition, &magic, sizeof(magic)); !got) {
        return got.Error();
    } else if (!*got) {
        return std::optional<PeHeaderPlaces>();
    }
    std::uint64_t countOffset = 0;
    if (magic == PE_OPTIONAL_MAGIC_32) {
        countOffset = DIRECTORY_COUNT_OFFSET_32;
    } else if (magic == PE_OPTIONAL_MAGIC_64) {
        countOffset = DIRECTORY_COUNT_OFFSET_64;
    } else {
        return std::optional<PeHeaderPlaces>();
    }
    std::uint32_t count = 0;
    // The count must lie inside the optional header; this also keeps the subtraction for room from
    // wrapping below zero.
    if (countOffset + sizeof(count) > places.header.sizeOfOptionalHeader) {
        return std::optional<PeHeaderPlaces>();
    }
    if (const ErrorOr<bool> got = read(places.optionalHeaderPosition + countOffset, &count, sizeof(count));
        !got) {
        return got.Error();
    } else if (!*got) {
        return std::optional<PeHeaderPlaces>();
    }
    // Only the entries that lie inside the optional header count, whatever the header claims.
    const std::uint64_t room =
        (places.header.sizeOfOptionalHeader - countOffset - sizeof(count)) / sizeof(PeDataDirectory);
    // A 224-byte 32-bit header has room for (224 - 92 - 4) / 8 = 16 entries, so a claimed count of
    // 20 becomes 16 and one of 5 stays 5.
    places.directoryCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room));
    places.directoryPosition = places.optionalHeaderPosition + countOffset + sizeof(count);
    return std::optional<PeHeaderPlaces>(places);
}
