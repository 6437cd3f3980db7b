/*
 * Finds the version resource of a PE file and reports where its strings and fixed version numbers
 * lie in the file, so that they can be overwritten in place. ReadVersionInfo goes from the PE
 * headers to the resource directory and down its three levels, reading through CImageReader, which
 * turns image addresses into file positions. It then loads the whole resource into memory and
 * walks its tree with ReadNode and Children. Offsets in that tree count from the resource's start,
 * and adding the resource's file position gives the positions returned.
 */
#include "tools/patchtool/outputs/PeVersionInfo.h"

#include "container/PeHeaders.h"

#include <cstring>
#include <type_traits>

namespace {

// The entries follow this header directly, those with names first and then those with ids.
struct ResourceDirectory {
    std::uint32_t characteristics;
    std::uint32_t timeDateStamp;
    std::uint16_t majorVersion;
    std::uint16_t minorVersion;
    std::uint16_t namedEntryCount;
    std::uint16_t idEntryCount;
};

struct ResourceEntry {
    // Entries with a name have the high bit set, so a search for a small id cannot match one.
    std::uint32_t nameOrId; // an id when the high bit is clear
    std::uint32_t offset;   // from the directory's start; a subdirectory when the high bit is set
};

// The leaf below the language level. Its address is not relative to the resource root, unlike the
// offsets in the entries above it.
struct ResourceData {
    std::uint32_t address; // of the resource's bytes, an address in the image
    std::uint32_t size;
    std::uint32_t codePage;
    std::uint32_t reserved;
};

// These structures are filled straight from the file's bytes, so padding or another size would
// shift the fields.
static_assert(sizeof(ResourceDirectory) == 16 && sizeof(ResourceEntry) == 8 && sizeof(ResourceData) == 16);
static_assert(std::is_trivially_copyable_v<ResourceDirectory> &&
              std::is_trivially_copyable_v<ResourceEntry> && std::is_trivially_copyable_v<ResourceData>);

constexpr std::uint32_t HIGH_BIT = 0x80000000;
constexpr std::uint32_t RESOURCE_TYPE_VERSION = 16;
// Far more than any executable has; a table or resource that claims more is not read.
constexpr std::uint32_t SECTION_LIMIT = 96;
// Bounds both the entries searched in a resource directory and the children gathered from a
// version node.
constexpr std::uint32_t ENTRY_LIMIT = 4096;
constexpr std::uint32_t VERSION_SIZE_LIMIT = 64 << 10;
constexpr std::uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
constexpr std::size_t FIXED_INFO_SIZE = 52;
constexpr std::size_t FIXED_VERSION_OFFSET = 8; // after the signature and the structure's version

// Reads through the image's addresses: each read must lie inside one section's bytes in the file.
class CImageReader {
public:
    CImageReader(CAbstractFile& imageFile, std::int64_t imageFileSize)
        : file(imageFile), fileSize(imageFileSize) {}

    // Must succeed before the other methods are used: with no sections loaded, no address has a
    // file position. The count is checked before it sizes the vector.
    bool Load(const PeHeaderPlaces& places) {
        if (places.header.numberOfSections > SECTION_LIMIT) {
            return false;
        }
        sections.resize(places.header.numberOfSections);
        for (std::size_t i = 0; i < sections.size(); ++i) {
            if (!PeBytesRead(ReadPeBytes(file, fileSize,
                                         places.sectionTablePosition + i * sizeof(PeSectionHeader),
                                         &sections[i], sizeof(PeSectionHeader)))) {
                return false;
            }
        }
        return true;
    }

    // Measured against the raw size, since bytes past it are not in the file. With a section at
    // 0x3000, raw size 0x200 and raw data at 0x1400, address 0x3010 gives 0x1410. Each test makes
    // the subtraction in the next one unable to wrap below zero.
    std::optional<std::uint64_t> FilePosition(std::uint64_t address, std::uint64_t size) const {
        for (const PeSectionHeader& section : sections) {
            if (address >= section.virtualAddress &&
                address - section.virtualAddress <= section.sizeOfRawData &&
                size <= section.sizeOfRawData - (address - section.virtualAddress)) {
                return std::uint64_t{section.pointerToRawData} + (address - section.virtualAddress);
            }
        }
        return std::nullopt;
    }

    bool Read(std::uint64_t address, void* buffer, std::uint32_t size) const {
        const std::optional<std::uint64_t> position = FilePosition(address, size);
        return position && PeBytesRead(ReadPeBytes(file, fileSize, *position, buffer, size));
    }

private:
    // Held by reference, so the file must outlive the reader.
    CAbstractFile& file;
    std::int64_t fileSize;
    std::vector<PeSectionHeader> sections;
};

// The entry of the directory at `directory` (offset from the resource root) with `id`, or its
// first entry when `id` is none.
std::optional<ResourceEntry> FindEntry(const CImageReader& image, std::uint64_t root, std::uint32_t directory,
                                       std::optional<std::uint32_t> id) {
    ResourceDirectory head{};
    if (!image.Read(root + directory, &head, sizeof(head))) {
        return std::nullopt;
    }
    // Widened before adding, as two 16-bit counts can come to more than 65535.
    const std::uint32_t count = std::uint32_t{head.namedEntryCount} + head.idEntryCount;
    for (std::uint32_t i = 0; i < count && i < ENTRY_LIMIT; ++i) {
        ResourceEntry entry{};
        if (!image.Read(root + directory + sizeof(head) + i * sizeof(entry), &entry, sizeof(entry))) {
            return std::nullopt;
        }
        if (!id || entry.nameOrId == *id) {
            return entry;
        }
    }
    return std::nullopt;
}

// One node of the version tree: its length, value length and type, its key, where its value
// starts and where its children start; all offsets from the resource's start.
struct VersionNode {
    std::size_t start = 0;
    // One past the node's last byte, without the padding that may follow before the next node.
    std::size_t end = 0;
    // Counted in characters for a text value, but in bytes for the fixed information of the top
    // node.
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::u16string key;
    std::size_t value = 0;
};

// Rounds up to a multiple of 4, as the parts of the tree are aligned: 38 becomes 40, and 40 stays.
std::size_t Aligned(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

// Does no bounds check: the caller makes sure that both bytes exist.
std::uint16_t Word(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Reads three words (length, value length, type) and then the key up to its zero. `limit` may not
// exceed the size of `bytes`, and the node must end by it.
std::optional<VersionNode> ReadNode(const std::vector<unsigned char>& bytes, std::size_t start,
                                    std::size_t limit) {
    if (start + 6 > limit) {
        return std::nullopt;
    }
    VersionNode node;
    node.start = start;
    const std::uint16_t length = Word(bytes, start);
    node.valueLength = Word(bytes, start + 2);
    node.type = Word(bytes, start + 4);
    // A length of at least 6 puts the end past the start, which keeps the loop in Children moving
    // forward.
    if (length < 6 || length > limit - start) {
        return std::nullopt;
    }
    node.end = start + length;
    std::size_t at = start + 6;
    while (true) {
        if (at + 2 > node.end) {
            return std::nullopt;
        }
        const std::uint16_t c = Word(bytes, at);
        at += 2;
        if (c == 0) {
            break;
        }
        node.key.push_back(static_cast<char16_t>(c));
    }
    // Rounding can put this past the node's end when there is no value: a key ending at 14 in a
    // node of 14 bytes gives 16. Users of `value` must compare it with `end` first.
    node.value = Aligned(at);
    return node;
}

// The children of `node`, which start after its value of `valueBytes` bytes.
std::vector<VersionNode> Children(const std::vector<unsigned char>& bytes, const VersionNode& node,
                                  std::size_t valueBytes) {
    std::vector<VersionNode> children;
    for (std::size_t at = Aligned(node.value + valueBytes); at < node.end && children.size() < ENTRY_LIMIT;) {
        const std::optional<VersionNode> child = ReadNode(bytes, at, node.end);
        // A child that cannot be read ends the list, and the ones before it are kept.
        if (!child) {
            break;
        }
        children.push_back(*child);
        at = Aligned(child->end);
    }
    return children;
}

// Keeps one char for each 16-bit unit, which is exact for ASCII keys such as those compared here.
std::string Narrow(const std::u16string& key) {
    return std::string(key.begin(), key.end());
}

} // namespace

// The pointer leads into `strings`, so it holds only while this object lives and the vector is
// unchanged. Of two equal keys the first is found.
const VersionString* VersionInfo::Find(std::string_view key) const {
    for (const VersionString& string : strings) {
        if (string.key == key) {
            return &string;
        }
    }
    return nullptr;
}

std::optional<VersionInfo> ReadVersionInfo(CAbstractFile& file, std::int64_t fileSize) {
    // A file whose headers cannot be read has no version information to tell.
    const ErrorOr<std::optional<PeHeaderPlaces>> located = LocatePeHeaders(file, fileSize);
    const std::optional<PeHeaderPlaces> places = located ? *located : std::nullopt;
    PeDataDirectory resources{};
    if (!places || places->directoryCount <= PE_DIRECTORY_RESOURCE ||
        !PeBytesRead(ReadPeBytes(file, fileSize,
                                 places->directoryPosition + PE_DIRECTORY_RESOURCE * sizeof(resources),
                                 &resources, sizeof(resources))) ||
        resources.virtualAddress == 0) {
        return std::nullopt;
    }
    CImageReader image(file, fileSize);
    if (!image.Load(*places)) {
        return std::nullopt;
    }
    // Type, then name, then language: the version resource of the first name and language.
    const std::uint64_t root = resources.virtualAddress;
    const std::optional<ResourceEntry> type = FindEntry(image, root, 0, RESOURCE_TYPE_VERSION);
    // Type and name entries must lead to a subdirectory. The high bit only marks that and is
    // masked off to get the offset: 0x80000018 means 0x18.
    if (!type || (type->offset & HIGH_BIT) == 0) {
        return std::nullopt;
    }
    const std::optional<ResourceEntry> name = FindEntry(image, root, type->offset & ~HIGH_BIT, std::nullopt);
    if (!name || (name->offset & HIGH_BIT) == 0) {
        return std::nullopt;
    }
    const std::optional<ResourceEntry> language =
        FindEntry(image, root, name->offset & ~HIGH_BIT, std::nullopt);
    ResourceData data{};
    // At the language level the high bit must be clear, as the entry now leads to data. The size
    // is tested here, before a buffer of that size is made.
    if (!language || (language->offset & HIGH_BIT) != 0 ||
        !image.Read(root + language->offset, &data, sizeof(data)) || data.size > VERSION_SIZE_LIMIT) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> base = image.FilePosition(data.address, data.size);
    std::vector<unsigned char> bytes(data.size);
    if (!base || !PeBytesRead(ReadPeBytes(file, fileSize, *base, bytes.data(), data.size))) {
        return std::nullopt;
    }

    const std::optional<VersionNode> top = ReadNode(bytes, 0, bytes.size());
    // The last test keeps the signature read and the fixed version numbers inside the node.
    if (!top || Narrow(top->key) != "VS_VERSION_INFO" || top->valueLength != FIXED_INFO_SIZE ||
        top->value + FIXED_INFO_SIZE > top->end) {
        return std::nullopt;
    }
    std::uint32_t signature = 0;
    std::memcpy(&signature, bytes.data() + top->value, sizeof(signature));
    if (signature != FIXED_SIGNATURE) {
        return std::nullopt;
    }
    VersionInfo info;
    // With the resource at 0x5000 in the file and the value at offset 40, the version numbers
    // start at 0x5030.
    info.fixedVersionPosition = *base + top->value + FIXED_VERSION_OFFSET;
    for (const VersionNode& block : Children(bytes, *top, FIXED_INFO_SIZE)) {
        if (Narrow(block.key) != "StringFileInfo") {
            continue;
        }
        const std::vector<VersionNode> tables = Children(bytes, block, 0);
        // Without a table the result still has the fixed position but no strings, so Find returns
        // null for each key.
        if (tables.empty()) {
            break;
        }
        for (const VersionNode& string : Children(bytes, tables.front(), 0)) {
            // A text value counts characters with its terminator; it must lie inside its node.
            const std::size_t room = std::min<std::size_t>(
                string.valueLength, (string.end - std::min(string.value, string.end)) / 2);
            if (string.type != 1 || room == 0) {
                continue;
            }
            VersionString entry;
            entry.key = Narrow(string.key);
            entry.position = *base + string.value;
            // One place is held back for the terminator, so a writer may fill room + 1 characters
            // without leaving the node.
            entry.room = static_cast<std::uint32_t>(room - 1);
            // The text ends at its first zero while the room runs on: "1.0" padded to 32
            // characters has the value "1.0" and room 31.
            for (std::size_t i = 0; i < room; ++i) {
                const std::uint16_t c = Word(bytes, string.value + 2 * i);
                if (c == 0) {
                    break;
                }
                entry.value.push_back(static_cast<char16_t>(c));
            }
            info.strings.push_back(std::move(entry));
        }
        // Only the first StringFileInfo block, and in it the first table, supplies strings.
        break;
    }
    return info;
}
