#include "PeCertificateTable.h"

#include "PeHeaders.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

struct PeDataDirectory {
    std::uint32_t virtualAddress; // for the security entry a file position, not an address
    std::uint32_t size;
};

constexpr std::uint32_t DIRECTORY_SECURITY = 4;

// The optional header from its directory count up to the security entry; where it starts depends
// on the header's magic.
struct PeDirectoryHead {
    std::uint32_t numberOfRvaAndSizes;
    PeDataDirectory entries[DIRECTORY_SECURITY + 1];
};

static_assert(sizeof(PeDataDirectory) == 8);
static_assert(sizeof(PeDirectoryHead) == 44 && offsetof(PeDirectoryHead, entries) == 4);
static_assert(std::is_trivially_copyable_v<PeDirectoryHead>);

constexpr std::uint16_t OPTIONAL_MAGIC_32 = 0x10b;
constexpr std::uint16_t OPTIONAL_MAGIC_64 = 0x20b;
// Where PeDirectoryHead starts inside each kind of optional header.
constexpr std::uint64_t DIRECTORY_HEAD_OFFSET_32 = 92;
constexpr std::uint64_t DIRECTORY_HEAD_OFFSET_64 = 108;

// Reads `size` bytes at `position` only when all of them lie inside the file. Positions here are at
// most 2^32 + 2^16 + a few header sizes, so the sums cannot wrap.
bool ReadAt(CAbstractFile& file, std::int64_t fileSize, std::uint64_t position, void* buffer,
            std::uint32_t size) {
    return fileSize >= 0 && position + size <= static_cast<std::uint64_t>(fileSize) &&
           file.Seek64(static_cast<std::int64_t>(position)) && file.Read(buffer, size) == size;
}

} // namespace

std::optional<PeCertificateTable> FindCertificateTable(CAbstractFile& file, std::int64_t fileSize) {
    PeDosHeader dos{};
    if (!ReadAt(file, fileSize, 0, &dos, sizeof(dos)) ||
        std::memcmp(dos.magic, PE_DOS_MAGIC, sizeof(PE_DOS_MAGIC)) != 0) {
        return std::nullopt;
    }

    PeFileHeader header{};
    const std::uint64_t headerPosition = dos.newHeaderOffset;
    if (!ReadAt(file, fileSize, headerPosition, &header, sizeof(header)) ||
        std::memcmp(header.signature, PE_SIGNATURE, sizeof(PE_SIGNATURE)) != 0) {
        return std::nullopt;
    }

    const std::uint64_t optionalPosition = headerPosition + sizeof(header);
    std::uint16_t magic = 0;
    if (header.sizeOfOptionalHeader < sizeof(magic) ||
        !ReadAt(file, fileSize, optionalPosition, &magic, sizeof(magic))) {
        return std::nullopt;
    }
    std::uint64_t directoryOffset = 0;
    if (magic == OPTIONAL_MAGIC_32) {
        directoryOffset = DIRECTORY_HEAD_OFFSET_32;
    } else if (magic == OPTIONAL_MAGIC_64) {
        directoryOffset = DIRECTORY_HEAD_OFFSET_64;
    } else {
        return std::nullopt;
    }

    // The security entry must be one of the entries the header counts and lie inside the header.
    PeDirectoryHead directory{};
    if (directoryOffset + sizeof(directory) > header.sizeOfOptionalHeader ||
        !ReadAt(file, fileSize, optionalPosition + directoryOffset, &directory, sizeof(directory)) ||
        directory.numberOfRvaAndSizes <= DIRECTORY_SECURITY) {
        return std::nullopt;
    }

    const PeDataDirectory& security = directory.entries[DIRECTORY_SECURITY];
    const std::uint64_t end = std::uint64_t{security.virtualAddress} + security.size;
    if (security.size == 0 || end != static_cast<std::uint64_t>(fileSize)) {
        return std::nullopt;
    }
    return PeCertificateTable{security.virtualAddress, security.size};
}
