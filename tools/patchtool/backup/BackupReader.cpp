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
        if (file.Read(bytes, size) != size) {
            return false;
        }
        sums.whole = Crc32(bytes, size, sums.whole);
        sums.restarted = Crc32(bytes, size, sums.restarted);
        position += size;
        return true;
    }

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
};

bool Damaged(BackupDescription& description, const char* why) {
    description.damage = why;
    return true;
}

} // namespace

bool LooksLikeBackup(CAbstractFile& file) {
    char magic[sizeof(BACKUP_MAGIC)] = {};
    const bool backup = file.Seek64(0) && file.Read(magic, sizeof(magic)) == sizeof(magic) &&
                        std::memcmp(magic, BACKUP_MAGIC, sizeof(magic)) == 0;
    file.Seek64(0);
    return backup;
}

bool DescribeBackup(CAbstractFile& file, BackupDescription& description) {
    description = BackupDescription{};
    if (!LooksLikeBackup(file)) {
        return false;
    }
    description.isBackup = true;
    description.fileLength = static_cast<std::uint64_t>(file.GetSize64());
    CBackupReader reader(file);
    BackupHeader& header = description.header;
    if (!reader.Get(&header, sizeof(header))) {
        return Damaged(description, "it is cut short");
    }
    if (header.version < BACKUP_VERSION_WITHOUT_ORIGIN || header.version > BACKUP_VERSION ||
        header.headerSize != sizeof(BackupHeader)) {
        return Damaged(description, "it is of a version this tool does not know");
    }
    if (header.headerCrc != Crc32(&header, offsetof(BackupHeader, headerCrc))) {
        return Damaged(description, "its header's checksum does not match");
    }
    if (header.entryCount != ARCHIVE_SHORT_ENTRY_COUNT && header.entryCount != ARCHIVE_LONG_ENTRY_COUNT) {
        return Damaged(description, "its index holds neither layout");
    }

    std::vector<std::uint32_t> touched;
    std::vector<unsigned char> originBytes;
    std::vector<unsigned char> regionsBytes;
    std::vector<unsigned char> looseBytes;
    for (std::uint32_t i = 0; i < header.partCount; ++i) {
        BackupPartHead head{};
        if (!reader.Get(&head, sizeof(head))) {
            return Damaged(description, "it is cut short");
        }
        // Judged before it is read, so a wild length cannot run on.
        if (head.length > description.fileLength ||
            description.fileLength - reader.Position() <
                head.length + sizeof(std::uint32_t) + sizeof(BackupTrailer)) {
            return Damaged(description, "a part runs past the end of the file");
        }
        description.parts.push_back({head.kind, head.target, head.length, reader.Position(), 0});
        if (head.length == 0 && head.kind != BackupPartKind::DataSlot &&
            head.kind != BackupPartKind::LooseFile) {
            reader.EmptyPartWrittenWhole();
        }
        std::uint32_t crc = 0;
        // The parts that describe rather than save are read whole, within the most they can hold.
        std::vector<unsigned char>* whole = head.kind == BackupPartKind::Origin           ? &originBytes
                                            : head.kind == BackupPartKind::DataRegions    ? &regionsBytes
                                            : head.kind == BackupPartKind::LooseChecksums ? &looseBytes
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
                return Damaged(description, "its list of entries is malformed");
            }
            touched.resize(static_cast<std::size_t>(head.length / sizeof(std::uint32_t)));
            if (!reader.Get(touched.data(), static_cast<std::uint32_t>(head.length))) {
                return Damaged(description, "it is cut short");
            }
            crc = Crc32(touched.data(), static_cast<std::size_t>(head.length));
        } else if (whole != nullptr) {
            if (head.length > wholeLimit) {
                return Damaged(description, head.kind == BackupPartKind::Origin
                                                ? "its origin is malformed"
                                                : "its checksums of the set are malformed");
            }
            whole->resize(static_cast<std::size_t>(head.length));
            if (!whole->empty() && !reader.Get(whole->data(), static_cast<std::uint32_t>(head.length))) {
                return Damaged(description, "it is cut short");
            }
            crc = Crc32(whole->data(), whole->size());
        } else if (!InPieces(
                       head.length,
                       [&](std::uint64_t, unsigned char* piece, std::uint32_t size) {
                           return reader.Get(piece, size);
                       },
                       [&](const unsigned char* piece, std::uint32_t size) {
                           crc = Crc32(piece, size, crc);
                           return true;
                       })) {
            return Damaged(description, "it is cut short");
        }
        std::uint32_t savedCrc = 0;
        if (!reader.Get(&savedCrc, sizeof(savedCrc))) {
            return Damaged(description, "it is cut short");
        }
        if (savedCrc != crc) {
            return Damaged(description, "a part's checksum does not match");
        }
        description.parts.back().crc = savedCrc;
    }
    BackupTrailer trailer{};
    if (!reader.Get(&trailer.fileLength, sizeof(trailer.fileLength))) {
        return Damaged(description, "it is cut short");
    }
    const CBackupReader::Sums fileSums = reader.FileSums();
    if (!reader.Get(&trailer.fileCrc, sizeof(trailer) - offsetof(BackupTrailer, fileCrc))) {
        return Damaged(description, "it is cut short");
    }
    if (trailer.fileLength != description.fileLength || reader.Position() != description.fileLength) {
        return Damaged(description, "its length is not the length it was written with");
    }
    if (!fileSums.Match(trailer.fileCrc)) {
        return Damaged(description, "its checksum does not match");
    }
    if (const char* damage = PartOrderDamage(description)) {
        return Damaged(description, damage);
    }
    for (std::size_t i = 0; i < touched.size(); ++i) {
        if (touched[i] >= header.entryCount || (i > 0 && touched[i] <= touched[i - 1])) {
            return Damaged(description, "its list of entries is malformed");
        }
    }
    if (header.version != BACKUP_VERSION_WITHOUT_ORIGIN) {
        std::size_t looseParts = 0;
        for (const BackupPartInfo& part : description.parts) {
            looseParts += part.kind == BackupPartKind::LooseFile ? 1 : 0;
        }
        BackupOrigin origin;
        if (!ParseOrigin(originBytes, origin) || origin.files.size() != 2 + looseParts) {
            return Damaged(description, "its origin is malformed");
        }
        description.origin = std::move(origin);
    }
    if (header.version >= BACKUP_VERSION) {
        BackupChecksums checksums;
        if (!ParseRegions(regionsBytes, header.dataSize, checksums) ||
            !ParseLooseChecksums(looseBytes, checksums)) {
            return Damaged(description, "its checksums of the set are malformed");
        }
        // Every saved loose file was in the folder, as long as it is saved.
        for (const BackupPartInfo& part : description.parts) {
            const auto found =
                std::find_if(checksums.loose.begin(), checksums.loose.end(),
                             [&](const BackupLooseChecksum& loose) { return loose.resource == part.target; });
            if (part.kind == BackupPartKind::LooseFile &&
                (found == checksums.loose.end() || found->length != part.length)) {
                return Damaged(description, "its checksums of the set are malformed");
            }
        }
        description.checksums = std::move(checksums);
    }
    description.touchedEntries = std::move(touched);
    description.intact = true;
    return true;
}
