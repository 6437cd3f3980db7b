/*
 * Turns the parts of a backup that describe the set into bytes and back, and works out the values
 * that tie a backup to its archive. Each writing function has a parsing one that recomputes the
 * expected size and refuses bytes that do not match exactly, so the two must change together. The
 * records are copied as they lie in memory, which the header's assertions on size and padding make
 * valid. The reader checks each part's CRC-32 first, then calls PartOrderDamage, and parses the
 * origin and the checksums only once the order holds.
 */
#include "tools/patchtool/backup/BackupFormat.h"

#include "archive/ArchivePath.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/PathNames.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/engines/Pieces.h"
#include "tools/patchtool/text/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

// A part without bytes still takes 28: a head of 24 and a sum of 4.
std::uint64_t PartLength(std::uint64_t bytes) {
    return sizeof(BackupPartHead) + bytes + sizeof(std::uint32_t);
}

std::uint64_t BackupRegionSize(std::uint64_t dataSize) {
    std::uint64_t size = BACKUP_REGION_SIZE;
    // Counts with quotient and remainder, as rounding up by adding size - 1 could overflow for a
    // huge length. Exactly 64 GiB makes 65536 regions of 1 MiB and stays there; one byte more
    // makes 65537, so the size doubles to 2 MiB and the count falls to 32769.
    while (dataSize / size + (dataSize % size != 0 ? 1 : 0) > BACKUP_REGION_LIMIT) {
        size *= 2;
    }
    return size;
}

// Zero for an empty data file; the regions part is then its head alone.
std::uint64_t BackupRegionCount(std::uint64_t dataSize) {
    const std::uint64_t size = BackupRegionSize(dataSize);
    return dataSize / size + (dataSize % size != 0 ? 1 : 0);
}

std::vector<unsigned char> RegionsBytes(const BackupChecksums& checksums) {
    const BackupRegionsHead head{checksums.regionSize, checksums.regions.size()};
    std::vector<unsigned char> bytes(sizeof(head) + checksums.regions.size() * sizeof(std::uint64_t));
    std::memcpy(bytes.data(), &head, sizeof(head));
    // An empty vector may give a null pointer, which memcpy must not get even for a length of
    // zero.
    if (!checksums.regions.empty()) {
        std::memcpy(bytes.data() + sizeof(head), checksums.regions.data(),
                    checksums.regions.size() * sizeof(std::uint64_t));
    }
    return bytes;
}

// Unlike the regions, these records have no head: their count follows from the part's length, so
// an empty list gives no bytes.
std::vector<unsigned char> LooseChecksumsBytes(const BackupChecksums& checksums) {
    std::vector<unsigned char> bytes(checksums.loose.size() * sizeof(BackupLooseChecksum));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), checksums.loose.data(), bytes.size());
    }
    return bytes;
}

bool ParseRegions(const std::vector<unsigned char>& bytes, std::uint64_t dataSize,
                  BackupChecksums& checksums) {
    BackupRegionsHead head{};
    if (bytes.size() < sizeof(head)) {
        return false;
    }
    std::memcpy(&head, bytes.data(), sizeof(head));
    // The count is compared with the one worked out from dataSize before it is multiplied, so the
    // product cannot overflow and the resize below stays within BACKUP_REGION_LIMIT sums. Changing
    // how BackupRegionSize chooses would make backups already written fail here.
    if (head.regionSize != BackupRegionSize(dataSize) || head.regionCount != BackupRegionCount(dataSize) ||
        bytes.size() != sizeof(head) + head.regionCount * sizeof(std::uint64_t)) {
        return false;
    }
    checksums.regionSize = head.regionSize;
    checksums.regions.resize(static_cast<std::size_t>(head.regionCount));
    if (!checksums.regions.empty()) {
        std::memcpy(checksums.regions.data(), bytes.data() + sizeof(head), bytes.size() - sizeof(head));
    }
    return true;
}

bool ParseLooseChecksums(const std::vector<unsigned char>& bytes, BackupChecksums& checksums) {
    // No bytes at all pass, as a folder may hold no loose files.
    if (bytes.size() % sizeof(BackupLooseChecksum) != 0 ||
        bytes.size() > LOOSE_RESOURCE_COUNT * sizeof(BackupLooseChecksum)) {
        return false;
    }
    checksums.loose.resize(bytes.size() / sizeof(BackupLooseChecksum));
    if (!bytes.empty()) {
        std::memcpy(checksums.loose.data(), bytes.data(), bytes.size());
    }
    // The numbers must rise strictly, which also rules out duplicates. The records are already in
    // `checksums` by now, so after a false result its contents must not be used.
    for (std::size_t i = 0; i < checksums.loose.size(); ++i) {
        const BackupLooseChecksum& loose = checksums.loose[i];
        if (loose.resource >= LOOSE_RESOURCE_COUNT || loose.reserved != 0 ||
            (i > 0 && loose.resource <= checksums.loose[i - 1].resource)) {
            return false;
        }
    }
    return true;
}

std::wstring LoosePath(const CSetFolder& resources, std::uint32_t resourceNumber) {
    return FindLooseFile(resources, resourceNumber).path;
}

// The folder's absolute name as the origin part holds it.
std::string AbsoluteFolder(CFileSystem& fileSystem, const std::wstring& directory) {
    const ErrorOr<std::wstring> absolute = fileSystem.AbsolutePath(directory.c_str());
    // The name serves only messages, so a failure here falls back on the folder as it was given
    // instead of stopping the backup.
    if (!absolute) {
        return ToUtf8(directory);
    }
    return ToUtf8(LexicallyNormalPath(*absolute));
}

// The files whose identities the origin part holds, in its order.
std::vector<std::wstring> OriginFiles(CFileSystem& fileSystem, const std::wstring& directory,
                                      const std::wstring& resourceDirectory,
                                      const std::vector<std::uint32_t>& looseFiles) {
    // The index file and the data file come first, then the loose files as `looseFiles` orders
    // them. That order has to be the one of the saved parts, since an identity is matched to its
    // file by place alone.
    std::vector<std::wstring> files = {FindSetName(fileSystem, directory, ARCHIVE_INDEX_FILE_NAME).path,
                                       FindSetName(fileSystem, directory, ARCHIVE_DATA_FILE_NAME).path};
    const CSetFolder resources(fileSystem, resourceDirectory);
    for (const std::uint32_t number : looseFiles) {
        files.push_back(LoosePath(resources, number));
    }
    return files;
}

// The origin part's bytes.
std::vector<unsigned char> OriginBytes(const std::vector<FileIdentity>& identities,
                                       const std::string& folder) {
    // Two identities and a folder name of 10 bytes make 8 + 32 + 10 = 50 bytes. The name's length
    // is not checked here; ParseOrigin refuses one over BACKUP_FOLDER_LENGTH_LIMIT.
    const BackupOriginHead head{static_cast<std::uint32_t>(identities.size()),
                                static_cast<std::uint32_t>(folder.size())};
    std::vector<unsigned char> bytes(sizeof(head) + identities.size() * sizeof(BackupFileIdentity) +
                                     folder.size());
    std::memcpy(bytes.data(), &head, sizeof(head));
    unsigned char* at = bytes.data() + sizeof(head);
    for (const FileIdentity& identity : identities) {
        const BackupFileIdentity saved{identity.volume, identity.file};
        std::memcpy(at, &saved, sizeof(saved));
        at += sizeof(saved);
    }
    std::memcpy(at, folder.data(), folder.size());
    return bytes;
}

// Reads the origin part's bytes; false when they are not laid out as its head says.
bool ParseOrigin(const std::vector<unsigned char>& bytes, BackupOrigin& origin) {
    BackupOriginHead head{};
    if (bytes.size() < sizeof(head)) {
        return false;
    }
    std::memcpy(&head, bytes.data(), sizeof(head));
    // Both counts are bounded before the size is worked out from them. The index file and the data
    // file always have an identity, hence at least 2; ReadOrigin later compares the rest with the
    // number of loose parts.
    if (head.identityCount < 2 || head.identityCount > 2 + LOOSE_RESOURCE_COUNT ||
        head.folderLength > BACKUP_FOLDER_LENGTH_LIMIT ||
        bytes.size() !=
            sizeof(head) + std::size_t{head.identityCount} * sizeof(BackupFileIdentity) + head.folderLength) {
        return false;
    }
    const unsigned char* at = bytes.data() + sizeof(head);
    for (std::uint32_t i = 0; i < head.identityCount; ++i) {
        BackupFileIdentity saved{};
        std::memcpy(&saved, at, sizeof(saved));
        // Appends, so `origin` must come in without files.
        origin.files.push_back({saved.volume, saved.file});
        at += sizeof(saved);
    }
    origin.folder.assign(reinterpret_cast<const char*>(at), head.folderLength);
    return true;
}

ErrorOr<void> ReadIndexFile(CFileSystem& fileSystem, const std::wstring& directory,
                            std::vector<unsigned char>& bytes) {
    std::wstring path;
    ErrorOr<std::unique_ptr<CAbstractFile>> opened =
        OpenSetFile(fileSystem, directory, ARCHIVE_INDEX_FILE_NAME, FILE_MODE_READ, path);
    if (!opened) {
        return opened.Error();
    }
    const std::unique_ptr<CAbstractFile> file = std::move(*opened);
    const ErrorOr<std::int64_t> told = file->GetSize64();
    if (!told) {
        return told.Error();
    }
    const std::int64_t size = *told;
    // The upper bound also keeps the narrowing to 32 bits below lossless. An empty error code is
    // still a failure here, one without a reason.
    if (size <= 0 || size > std::int64_t{ARCHIVE_LONG_ENTRY_COUNT} * std::int64_t{sizeof(ArchiveEntry)}) {
        return std::error_code();
    }
    bytes.resize(static_cast<std::size_t>(size));
    return ReadInFull(*file, bytes.data(), static_cast<std::uint32_t>(size));
}

// Takes the index by value, as it zeroes records in its own copy. Every number in `touched` must
// be below the count of records in the index.
std::uint32_t UntouchedIndexCrc(std::vector<unsigned char> index, const std::vector<std::uint32_t>& touched) {
    for (const std::uint32_t entry : touched) {
        std::memset(index.data() + std::size_t{entry} * sizeof(ArchiveEntry), 0, sizeof(ArchiveEntry));
    }
    return Crc32(index.data(), index.size());
}

ErrorOr<void> DataSampleCrc(const CDataArchive& archive, std::uint64_t dataSize,
                            const std::vector<DataRange>& slots, std::uint32_t& crc) {
    const std::uint64_t firstEnd = std::min<std::uint64_t>(dataSize, BACKUP_SAMPLE_SIZE);
    // The second range never starts before the first ends, so no byte is summed twice. With 3 MiB
    // the ranges are the first and the third MiB; with 1.5 MiB they are the first MiB and the half
    // after it; up to 1 MiB the second is empty.
    const std::uint64_t lastStart =
        std::max(firstEnd, dataSize > BACKUP_SAMPLE_SIZE ? dataSize - BACKUP_SAMPLE_SIZE : 0);
    const DataRange regions[2] = {{0, firstEnd}, {lastStart, dataSize - lastStart}};
    crc = 0;
    // Stays without a reason when InPieces fails though no read did.
    std::error_code failure;
    for (const DataRange& region : regions) {
        // Where the current piece lies in the data file: set by the reading step and used by the
        // summing one, so each piece must be summed before the next is read.
        std::uint64_t at = 0;
        const bool read = InPieces(
            region.length,
            [&](std::uint64_t done, unsigned char* piece, std::uint32_t size) {
                at = region.position + done;
                const ErrorOr<void> got = archive.ReadData(at, piece, size);
                if (!got) {
                    failure = got.Error();
                }
                return static_cast<bool>(got);
            },
            [&](unsigned char* piece, std::uint32_t size) {
                for (const DataRange& slot : slots) {
                    // The part of the slot inside this piece. A slot of 50 bytes at 100 and a
                    // piece of 100 bytes at 120 share 120 to 150, so the piece's first 30 bytes
                    // are zeroed; a slot elsewhere gives from >= to.
                    const std::uint64_t from = std::max(slot.position, at);
                    const std::uint64_t to = std::min(slot.position + slot.length, at + size);
                    if (from < to) {
                        std::memset(piece + (from - at), 0, static_cast<std::size_t>(to - from));
                    }
                }
                // Carries the sum on from piece to piece and across both ranges, so one value
                // covers the whole sample.
                crc = Crc32(piece, size, crc);
                return true;
            });
        if (!read) {
            return failure;
        }
    }
    return {};
}

const char* PartOrderDamage(const BackupDescription& description) {
    const BackupHeader& header = description.header;
    const std::vector<BackupPartInfo>& parts = description.parts;
    // Each count of parts is tested before the parts are indexed, here and in the checks below.
    if (parts.size() < 2 || parts[0].kind != BackupPartKind::IndexFile ||
        parts[0].length != std::uint64_t{header.entryCount} * sizeof(ArchiveEntry) ||
        parts[1].kind != BackupPartKind::TouchedEntries) {
        return "its index part is not where it belongs";
    }
    const bool hasOrigin = header.version != BACKUP_VERSION_WITHOUT_ORIGIN;
    if (hasOrigin && (parts.size() < 3 || parts[2].kind != BackupPartKind::Origin)) {
        return "its origin part is not where it belongs";
    }
    const bool hasChecksums = header.version >= BACKUP_VERSION;
    if (hasChecksums && (parts.size() < 5 || parts[3].kind != BackupPartKind::DataRegions ||
                         parts[4].kind != BackupPartKind::LooseChecksums)) {
        return "its checksums of the set are not where they belong";
    }
    std::uint64_t slotEnd = 0;
    bool anyLoose = false;
    std::uint64_t lastLoose = 0;
    // The slots and loose files start after the fixed parts: at 2 in version 1, at 3 in version 2,
    // at 5 in version 3.
    for (std::size_t i = hasChecksums ? 5 : hasOrigin ? 3 : 2; i < parts.size(); ++i) {
        const BackupPartInfo& part = parts[i];
        if (part.kind == BackupPartKind::DataSlot && !anyLoose) {
            // The target is compared with dataSize before the subtraction, which could otherwise
            // wrap round. With a dataSize of 1000, a slot of 200 bytes at 900 is refused, as only
            // 100 are left. Slots may touch but not overlap.
            if (part.length == 0 || part.target < slotEnd || part.target > header.dataSize ||
                part.length > header.dataSize - part.target) {
                return "a data slot lies out of order or beyond the data file";
            }
            slotEnd = part.target + part.length;
        } else if (part.kind == BackupPartKind::LooseFile) {
            // `anyLoose` lets resource 0 come first, which a comparison with the initial
            // `lastLoose` alone would refuse.
            if (part.target >= LOOSE_RESOURCE_COUNT || (anyLoose && part.target <= lastLoose)) {
                return "a loose file is out of order or out of range";
            }
            anyLoose = true;
            lastLoose = part.target;
        } else {
            // Also reached by a data slot after a loose file and by a second copy of one of the
            // fixed parts.
            return "a part of an unknown kind or out of order";
        }
    }
    return nullptr;
}

std::wstring DefaultBackupName(const std::wstring& patchName, std::uint64_t createdAt, unsigned number) {
    const std::size_t dot = patchName.rfind(L'.');
    // Only the last extension goes, and a name whose only dot leads it is kept whole. The stem is
    // therefore empty only for an empty patchName.
    std::wstring stem = dot == std::wstring::npos || dot == 0 ? patchName : patchName.substr(0, dot);
    if (stem.empty()) {
        stem = L"patch";
    }
    const auto seconds = static_cast<std::time_t>(createdAt);
    // The result lies in storage that later calls of the time functions may overwrite, so it is
    // used at once. It is null for a time that cannot be expressed, and the name then holds the
    // plain seconds.
    const std::tm* local = std::localtime(&seconds);
    wchar_t time[32] = {};
    if (local == nullptr) {
        std::swprintf(time, sizeof(time) / sizeof(time[0]), L"%llu",
                      static_cast<unsigned long long>(createdAt));
    } else {
        std::swprintf(time, sizeof(time) / sizeof(time[0]), L"%04d%02d%02d-%02d%02d%02d",
                      local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
                      local->tm_sec);
    }
    return stem + L"-backup-" + time + (number == 0 ? L"" : L"-" + std::to_wstring(number)) + L".ptb";
}
