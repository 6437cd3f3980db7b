/*
 * Tells PE and ELF executables apart by their leading bytes, then searches a file's section table
 * for the section that marks it as a patcher. A caller first gets the kind from
 * DetectExecutableKind and passes it to CarriesPatcherMarker, which measures the file and picks
 * PeHasMarker, or ElfHasMarker for the right ELF class. Both walk the section headers, find the
 * marker section by name and let MarkerAt compare its first bytes. The marker search reads through
 * ReadAt, which holds positions against the file size, so a cut-off file ends in false rather than
 * an error.
 */
#include "tools/patchtool/outputs/ExecutableKind.h"

#include "container/PatcherMarker.h"
#include "container/PeHeaders.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Four bytes settle ELF, and a file with fewer is Unknown. Only an MZ file must also hold the full
// 64-byte DOS header, whose last field, at 0x3C to 0x3F, gives the position of the PE header.
ExecutableKind DetectExecutableKind(CAbstractFile& file) {
    unsigned char head[64] = {};
    if (!ReadInFullAt(file, 0, head, 4)) {
        return ExecutableKind::Unknown;
    }
    // The literal is in two parts because E is a hex digit and would otherwise be taken into the
    // \x7F escape.
    if (std::memcmp(head,
                    "\x7F"
                    "ELF",
                    4) == 0) {
        return ExecutableKind::Elf;
    }
    if (std::memcmp(head, "MZ", 2) != 0 || !ReadInFullAt(file, 0, head, sizeof(head))) {
        return ExecutableKind::Unknown;
    }
    std::uint32_t peHeader = 0; // e_lfanew: where the PE signature lies
    std::memcpy(&peHeader, head + 0x3C, sizeof(peHeader));
    char signature[4] = {};
    // Plain DOS programs start with MZ too, so the signature decides. A position past the end
    // makes the read fail, which also gives Unknown.
    if (!ReadInFullAt(file, peHeader, signature, 4) || std::memcmp(signature, "PE\0\0", 4) != 0) {
        return ExecutableKind::Unknown;
    }
    return ExecutableKind::Pe;
}

const char* ExecutableKindName(ExecutableKind kind) {
    switch (kind) {
    case ExecutableKind::Pe:
        return "a Windows executable (PE)";
    case ExecutableKind::Elf:
        return "a Linux executable (ELF)";
    case ExecutableKind::Unknown:
        break;
    }
    return "not an executable";
}

namespace {

static_assert(std::endian::native == std::endian::little, "ELF headers are read in the file's layout");

// The ELF header and section header of each class, as far as the section table needs them.
struct Elf64Header {
    unsigned char ident[16]; // "\x7F" "ELF", class, data (byte order), version, padding
    std::uint16_t type;
    std::uint16_t machine;
    std::uint32_t version;
    std::uint64_t entry;
    std::uint64_t programHeaderOffset;
    std::uint64_t sectionHeaderOffset;
    std::uint32_t flags;
    std::uint16_t headerSize;
    std::uint16_t programHeaderEntrySize;
    std::uint16_t programHeaderCount;
    std::uint16_t sectionHeaderEntrySize;
    std::uint16_t sectionHeaderCount;
    std::uint16_t sectionNameTableIndex;
};

// The entry point and the two table offsets take 4 bytes here instead of 8, so the header is 64 -
// 3 * 4 = 52 bytes.
struct Elf32Header {
    unsigned char ident[16];
    std::uint16_t type;
    std::uint16_t machine;
    std::uint32_t version;
    std::uint32_t entry;
    std::uint32_t programHeaderOffset;
    std::uint32_t sectionHeaderOffset;
    std::uint32_t flags;
    std::uint16_t headerSize;
    std::uint16_t programHeaderEntrySize;
    std::uint16_t programHeaderCount;
    std::uint16_t sectionHeaderEntrySize;
    std::uint16_t sectionHeaderCount;
    std::uint16_t sectionNameTableIndex;
};

struct Elf64SectionHeader {
    std::uint32_t name; // offset in the section name table
    std::uint32_t type;
    std::uint64_t flags;
    std::uint64_t address;
    std::uint64_t offset; // file position of the section's bytes
    std::uint64_t size;
    std::uint32_t link;
    std::uint32_t info;
    std::uint64_t alignment;
    std::uint64_t entrySize;
};

struct Elf32SectionHeader {
    std::uint32_t name;
    std::uint32_t type;
    std::uint32_t flags;
    std::uint32_t address;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t link;
    std::uint32_t info;
    std::uint32_t alignment;
    std::uint32_t entrySize;
};

// The headers are read straight into these structs, so padding or a moved field would shift
// whatever follows it; a change to the layout stops the build here.
static_assert(sizeof(Elf64Header) == 64 && offsetof(Elf64Header, sectionNameTableIndex) == 62);
static_assert(sizeof(Elf32Header) == 52 && offsetof(Elf32Header, sectionNameTableIndex) == 50);
static_assert(sizeof(Elf64SectionHeader) == 64 && offsetof(Elf64SectionHeader, offset) == 24);
static_assert(sizeof(Elf32SectionHeader) == 40 && offsetof(Elf32SectionHeader, offset) == 16);
static_assert(std::is_trivially_copyable_v<Elf64Header> && std::is_trivially_copyable_v<Elf32Header> &&
              std::is_trivially_copyable_v<Elf64SectionHeader> &&
              std::is_trivially_copyable_v<Elf32SectionHeader>);

constexpr unsigned char ELF_CLASS_32 = 1;
constexpr unsigned char ELF_CLASS_64 = 2;
constexpr unsigned char ELF_LITTLE_ENDIAN = 1;
constexpr std::uint32_t ELF_SECTION_NO_BITS = 8;     // SHT_NOBITS: the section has no bytes in the file
constexpr std::uint16_t ELF_EXTENDED_INDEX = 0xFFFF; // SHN_XINDEX: the real index is in section 0
// More sections than any program has: a table that claims more is not read.
constexpr std::uint64_t SECTION_LIMIT = 1 << 16;

// Reads `size` bytes at `position` only when all of them lie inside the file, so no position from
// the file can reach beyond it or wrap.
bool ReadAt(CAbstractFile& file, std::uint64_t fileSize, std::uint64_t position, void* buffer,
            std::uint32_t size) {
    // Compares by subtraction, as position + size could wrap: in a file of 100 bytes, 20 bytes at
    // 90 fail because only 10 are left. The cast keeps the value, since fileSize comes from a
    // positive signed 64-bit size.
    return position <= fileSize && size <= fileSize - position &&
           ReadInFullAt(file, static_cast<std::int64_t>(position), buffer, size);
}

bool MarkerAt(CAbstractFile& file, std::uint64_t fileSize, std::uint64_t position,
              std::uint64_t sectionSize) {
    PatcherMarkerBytes found{};
    return sectionSize >= sizeof(found) && ReadAt(file, fileSize, position, &found, sizeof(found)) &&
           std::memcmp(&found, &PATCHER_MARKER, sizeof(found)) == 0;
}

// One section header of either class, in the 64-bit form.
struct ElfSection {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

template <typename Header, typename Section> bool ElfHasMarker(CAbstractFile& file, std::uint64_t fileSize) {
    Header header{};
    if (!ReadAt(file, fileSize, 0, &header, sizeof(header)) || header.sectionHeaderOffset == 0 ||
        header.sectionHeaderEntrySize != sizeof(Section)) {
        return false;
    }
    // Widens a header of either class to ElfSection. It does not check the index against the
    // count, because section 0 has to be read before the count is known.
    const auto readSection = [&](std::uint64_t index, ElfSection& section) {
        Section raw{};
        if (!ReadAt(file, fileSize, header.sectionHeaderOffset + index * sizeof(Section), &raw,
                    sizeof(raw))) {
            return false;
        }
        section = ElfSection{raw.name, raw.type, raw.offset, raw.size, raw.link};
        return true;
    };
    // Counts that do not fit the header's fields are kept in section 0.
    std::uint64_t count = header.sectionHeaderCount;
    std::uint64_t namesIndex = header.sectionNameTableIndex;
    ElfSection first;
    if (!readSection(0, first)) {
        return false;
    }
    // With 65,300 sections, for example, the header's count is 0 and section 0's size holds
    // 65,300. If that is 0 as well, the test of namesIndex against count below gives false.
    if (count == 0) {
        count = first.size;
    }
    if (namesIndex == ELF_EXTENDED_INDEX) {
        namesIndex = first.link;
    }
    ElfSection names;
    if (count > SECTION_LIMIT || namesIndex >= count || !readSection(namesIndex, names) ||
        names.type == ELF_SECTION_NO_BITS) {
        return false;
    }
    for (std::uint64_t index = 1; index < count; ++index) {
        ElfSection section;
        if (!readSection(index, section)) {
            return false;
        }
        // The name with its terminator, all of it inside the name table.
        char name[sizeof(PATCHER_MARKER_SECTION)] = {};
        // The first test keeps the subtraction from wrapping. Comparing the terminator too rejects
        // longer names that merely begin like the marker's. A name that does not fit skips this
        // section only, while an unreadable section header ends the search.
        if (section.name >= names.size || names.size - section.name < sizeof(name) ||
            !ReadAt(file, fileSize, names.offset + section.name, name, sizeof(name)) ||
            std::memcmp(name, PATCHER_MARKER_SECTION, sizeof(name)) != 0) {
            continue;
        }
        // The first section with the right name decides; a later one of the same name is not
        // tried.
        return section.type != ELF_SECTION_NO_BITS && MarkerAt(file, fileSize, section.offset, section.size);
    }
    return false;
}

bool PeHasMarker(CAbstractFile& file, std::uint64_t fileSize) {
    PeDosHeader dos{};
    PeFileHeader header{};
    if (!ReadAt(file, fileSize, 0, &dos, sizeof(dos)) ||
        !ReadAt(file, fileSize, dos.newHeaderOffset, &header, sizeof(header)) ||
        std::memcmp(header.signature, PE_SIGNATURE, sizeof(PE_SIGNATURE)) != 0) {
        return false;
    }
    // Section headers follow the optional header, whose size varies. With the PE header at 0x80,
    // 24 bytes of signature and file header and an optional header of 0xF0, the table starts at
    // 0x188. The sum is 64-bit so that a large offset cannot wrap.
    const std::uint64_t table =
        std::uint64_t{dos.newHeaderOffset} + sizeof(header) + header.sizeOfOptionalHeader;
    for (std::uint64_t index = 0; index < header.numberOfSections; ++index) {
        PeSectionHeader section{};
        if (!ReadAt(file, fileSize, table + index * sizeof(section), &section, sizeof(section))) {
            return false;
        }
        // PE pads a short section name with zeros and need not terminate a full one, so the whole
        // zero-filled field is compared.
        char name[sizeof(section.name)] = {};
        std::memcpy(name, PATCHER_MARKER_SECTION, PATCHER_MARKER_SECTION_LENGTH);
        if (std::memcmp(section.name, name, sizeof(name)) == 0) {
            // The raw size is rounded up to the file alignment and the virtual size may exceed
            // what the file holds, so the smaller one bounds the real bytes: 0x20 and 0x200 give
            // 0x20.
            const std::uint64_t size = std::min(section.virtualSize, section.sizeOfRawData);
            return MarkerAt(file, fileSize, section.pointerToRawData, size);
        }
    }
    return false;
}

} // namespace

bool CarriesPatcherMarker(CAbstractFile& file, ExecutableKind kind) {
    const ErrorOr<std::int64_t> told = file.GetSize64();
    const std::int64_t size = told ? *told : 0;
    if (size <= 0) {
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(size);
    switch (kind) {
    case ExecutableKind::Pe:
        return PeHasMarker(file, fileSize);
    case ExecutableKind::Elf: {
        unsigned char ident[6] = {};
        // Byte 4 is the class and byte 5 the byte order. The order is checked before the structs
        // are filled, since they take the fields as little endian.
        if (!ReadAt(file, fileSize, 0, ident, sizeof(ident)) || ident[5] != ELF_LITTLE_ENDIAN) {
            return false;
        }
        if (ident[4] == ELF_CLASS_64) {
            return ElfHasMarker<Elf64Header, Elf64SectionHeader>(file, fileSize);
        }
        return ident[4] == ELF_CLASS_32 && ElfHasMarker<Elf32Header, Elf32SectionHeader>(file, fileSize);
    }
    case ExecutableKind::Unknown:
        break;
    }
    return false;
}
