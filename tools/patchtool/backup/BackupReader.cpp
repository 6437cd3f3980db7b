#include "tools/patchtool/backup/BackupReader.h"

#include "archive/LooseResourceFile.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/engines/Pieces.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads a backup file front to back, keeping the CRC-32 of everything read.
class CBackupReader {
public:
    explicit CBackupReader(CAbstractFile& setFile) : file(setFile) {}

    bool Get(void* bytes, std::uint32_t size) {
        if (!ReadInFull(file, bytes, size)) {
            return false;
        }
        // One pass over the bytes for every sum that takes them.
        last = Crc32(bytes, size);
        sums.whole = Crc32Combine(sums.whole, last, size);
        sums.restarted = Crc32Combine(sums.restarted, last, size);
        position += size;
        return true;
    }
    // The CRC-32 of the bytes the last Get read, alone.
    std::uint32_t LastCrc() const { return last; }

    // The writer of earlier releases restarted its sum of the file at the body of every empty part
    // written whole (an empty list of entries, no loose files in the folder); the parts' own sums
    // were right. Such a backup is whole, and its trailer holds the restarted sum.
    void EmptyPartWrittenWhole() { sums.restarted = 0; }

    // The sums of everything read so far.
    struct Sums {
        std::uint32_t whole = 0;
        std::uint32_t restarted = 0;
        bool Match(std::uint32_t saved) const { return saved == whole || saved == restarted; }
    };

    std::uint64_t Position() const { return position; }
    Sums FileSums() const { return sums; }

private:
    CAbstractFile& file;
    std::uint64_t position = 0;
    Sums sums;
    std::uint32_t last = 0;
};

bool Damaged(BackupDescription& description, const char* why) {
    description.damage = why;
    return true;
}

// The bodies of the parts read whole, kept for the checks that follow the file's own.
struct PartBodies {
    std::vector<std::uint32_t> touched;
    std::vector<unsigned char> origin;
    std::vector<unsigned char> regions;
    std::vector<unsigned char> loose;
};

// Each step below gives the damage it found, or null.

const char* ReadHeader(CBackupReader& reader, BackupHeader& header) {
    if (!reader.Get(&header, sizeof(header))) {
        return "it is cut short";
    }
    if (header.version < BACKUP_VERSION_WITHOUT_ORIGIN || header.version > BACKUP_VERSION ||
        header.headerSize != sizeof(BackupHeader)) {
        return "it is of a version this tool does not know";
    }
    if (header.headerCrc != Crc32(&header, offsetof(BackupHeader, headerCrc))) {
        return "its header's checksum does not match";
    }
    if (header.entryCount != ARCHIVE_SHORT_ENTRY_COUNT && header.entryCount != ARCHIVE_LONG_ENTRY_COUNT) {
        return "its index holds neither layout";
    }
    return nullptr;
}

// Reads the body of the part `head` announces into `bodies` where it is read whole, and sums it.
const char* ReadPartBody(CBackupReader& reader, const BackupHeader& header, const BackupPartHead& head,
                         PartBodies& bodies, std::uint32_t& crc) {
    // The parts that describe rather than save are read whole, within the most they can hold.
    std::vector<unsigned char>* whole = head.kind == BackupPartKind::Origin           ? &bodies.origin
                                        : head.kind == BackupPartKind::DataRegions    ? &bodies.regions
                                        : head.kind == BackupPartKind::LooseChecksums ? &bodies.loose
                                                                                      : nullptr;
    const std::uint64_t wholeLimit =
        head.kind == BackupPartKind::Origin
            ? sizeof(BackupOriginHead) + (2 + LOOSE_RESOURCE_COUNT) * sizeof(BackupFileIdentity) +
                  BACKUP_FOLDER_LENGTH_LIMIT
        : head.kind == BackupPartKind::DataRegions
            ? sizeof(BackupRegionsHead) + BACKUP_REGION_LIMIT * sizeof(std::uint64_t)
            : LOOSE_RESOURCE_COUNT * sizeof(BackupLooseChecksum);
    if (head.kind == BackupPartKind::TouchedEntries) {
        if (head.length % sizeof(std::uint32_t) != 0 ||
            head.length > header.entryCount * sizeof(std::uint32_t)) {
            return "its list of entries is malformed";
        }
        bodies.touched.resize(static_cast<std::size_t>(head.length / sizeof(std::uint32_t)));
        if (!reader.Get(bodies.touched.data(), static_cast<std::uint32_t>(head.length))) {
            return "it is cut short";
        }
        crc = Crc32(bodies.touched.data(), static_cast<std::size_t>(head.length));
    } else if (whole != nullptr) {
        if (head.length > wholeLimit) {
            return head.kind == BackupPartKind::Origin ? "its origin is malformed"
                                                       : "its checksums of the set are malformed";
        }
        whole->resize(static_cast<std::size_t>(head.length));
        if (!whole->empty() && !reader.Get(whole->data(), static_cast<std::uint32_t>(head.length))) {
            return "it is cut short";
        }
        crc = Crc32(whole->data(), whole->size());
    } else if (!InPieces(
                   head.length,
                   [&](std::uint64_t, unsigned char* piece, std::uint32_t size) {
                       return reader.Get(piece, size);
                   },
                   [&](const unsigned char*, std::uint32_t size) {
                       crc = Crc32Combine(crc, reader.LastCrc(), size);
                       return true;
                   })) {
        return "it is cut short";
    }
    return nullptr;
}

// Reads one part, its head, its body and its sum, and adds it to the description's parts.
const char* ReadPart(CBackupReader& reader, BackupDescription& description, PartBodies& bodies) {
    BackupPartHead head{};
    if (!reader.Get(&head, sizeof(head))) {
        return "it is cut short";
    }
    // Judged before it is read, so a wild length cannot run on.
    if (head.length > description.fileLength ||
        description.fileLength - reader.Position() <
            head.length + sizeof(std::uint32_t) + sizeof(BackupTrailer)) {
        return "a part runs past the end of the file";
    }
    description.parts.push_back({head.kind, head.target, head.length, reader.Position(), 0});
    if (head.length == 0 && head.kind != BackupPartKind::DataSlot && head.kind != BackupPartKind::LooseFile) {
        reader.EmptyPartWrittenWhole();
    }
    std::uint32_t crc = 0;
    if (const char* damage = ReadPartBody(reader, description.header, head, bodies, crc)) {
        return damage;
    }
    std::uint32_t savedCrc = 0;
    if (!reader.Get(&savedCrc, sizeof(savedCrc))) {
        return "it is cut short";
    }
    if (savedCrc != crc) {
        return "a part's checksum does not match";
    }
    description.parts.back().crc = savedCrc;
    return nullptr;
}

const char* ReadTrailer(CBackupReader& reader, std::uint64_t fileLength) {
    BackupTrailer trailer{};
    if (!reader.Get(&trailer.fileLength, sizeof(trailer.fileLength))) {
        return "it is cut short";
    }
    const CBackupReader::Sums fileSums = reader.FileSums();
    if (!reader.Get(&trailer.fileCrc, sizeof(trailer) - offsetof(BackupTrailer, fileCrc))) {
        return "it is cut short";
    }
    if (trailer.fileLength != fileLength || reader.Position() != fileLength) {
        return "its length is not the length it was written with";
    }
    if (!fileSums.Match(trailer.fileCrc)) {
        return "its checksum does not match";
    }
    return nullptr;
}

const char* TouchedEntriesDamage(const std::vector<std::uint32_t>& touched, std::uint32_t entryCount) {
    for (std::size_t i = 0; i < touched.size(); ++i) {
        if (touched[i] >= entryCount || (i > 0 && touched[i] <= touched[i - 1])) {
            return "its list of entries is malformed";
        }
    }
    return nullptr;
}

// The origin of the set, which backups of the first version do not hold.
const char* ReadOrigin(const std::vector<unsigned char>& originBytes, BackupDescription& description) {
    if (description.header.version == BACKUP_VERSION_WITHOUT_ORIGIN) {
        return nullptr;
    }
    std::size_t looseParts = 0;
    for (const BackupPartInfo& part : description.parts) {
        looseParts += part.kind == BackupPartKind::LooseFile ? 1 : 0;
    }
    BackupOrigin origin;
    if (!ParseOrigin(originBytes, origin) || origin.files.size() != 2 + looseParts) {
        return "its origin is malformed";
    }
    description.origin = std::move(origin);
    return nullptr;
}

// The checksums of the set, which backups before the current version do not hold.
const char* ReadSetChecksums(const PartBodies& bodies, BackupDescription& description) {
    if (description.header.version < BACKUP_VERSION) {
        return nullptr;
    }
    BackupChecksums checksums;
    if (!ParseRegions(bodies.regions, description.header.dataSize, checksums) ||
        !ParseLooseChecksums(bodies.loose, checksums)) {
        return "its checksums of the set are malformed";
    }
    // Every saved loose file was in the folder, as long as it is saved.
    for (const BackupPartInfo& part : description.parts) {
        const auto found =
            std::find_if(checksums.loose.begin(), checksums.loose.end(),
                         [&](const BackupLooseChecksum& loose) { return loose.resource == part.target; });
        if (part.kind == BackupPartKind::LooseFile &&
            (found == checksums.loose.end() || found->length != part.length)) {
            return "its checksums of the set are malformed";
        }
    }
    description.checksums = std::move(checksums);
    return nullptr;
}

} // namespace

bool LooksLikeBackup(CAbstractFile& file) {
    char magic[sizeof(BACKUP_MAGIC)] = {};
    const bool backup =
        ReadInFullAt(file, 0, magic, sizeof(magic)) && std::memcmp(magic, BACKUP_MAGIC, sizeof(magic)) == 0;
    // Back at the start for the reader that follows; where the move fails, that reader judges the
    // bytes it finds instead.
    file.Seek64(0).Ignore();
    return backup;
}

bool DescribeBackup(CAbstractFile& file, BackupDescription& description) {
    description = BackupDescription{};
    if (!LooksLikeBackup(file)) {
        return false;
    }
    description.isBackup = true;
    const ErrorOr<std::int64_t> length = file.GetSize64();
    description.fileLength = length ? static_cast<std::uint64_t>(*length) : 0;
    CBackupReader reader(file);
    if (const char* damage = ReadHeader(reader, description.header)) {
        return Damaged(description, damage);
    }
    PartBodies bodies;
    for (std::uint32_t i = 0; i < description.header.partCount; ++i) {
        if (const char* damage = ReadPart(reader, description, bodies)) {
            return Damaged(description, damage);
        }
    }
    if (const char* damage = ReadTrailer(reader, description.fileLength)) {
        return Damaged(description, damage);
    }
    if (const char* damage = PartOrderDamage(description)) {
        return Damaged(description, damage);
    }
    if (const char* damage = TouchedEntriesDamage(bodies.touched, description.header.entryCount)) {
        return Damaged(description, damage);
    }
    if (const char* damage = ReadOrigin(bodies.origin, description)) {
        return Damaged(description, damage);
    }
    if (const char* damage = ReadSetChecksums(bodies, description)) {
        return Damaged(description, damage);
    }
    description.touchedEntries = std::move(bodies.touched);
    description.intact = true;
    return true;
}
