#pragma once

// A backup of exactly what one patch can change in an archive set, in one file: the whole index
// file, the data file's length, the old bytes of every slot that the patch overwrites in place and
// every loose file that it overwrites, and checksums of everything else in the set. Restoring it
// puts every saved byte back and cuts the data file to its old length, which leaves the set as it
// was before the run, however far the run got.
//
// Layout (all integers little-endian): a BackupHeader, then BackupHeader::partCount parts, each a
// BackupPartHead, its bytes and the CRC-32 of those bytes, then a BackupTrailer. The parts come in
// this order: the index file, the entries the patch may rewrite, the origin (version 2 on), the
// data regions' and the loose files' checksums (version 3 on), the data slots by position, the
// loose files by resource number.
//
// What tells the archive after a run, complete, failed or killed part-way: the run never changes
// the index file's length, rewrites only the records of the entries it targets, never shrinks the
// data file, writes below its old end only inside the saved slots, and writes no loose file it
// does not overwrite. So the index's other records, the data file below its old end with the
// saved slots counted as zero, a data file at least as long as it was, and the loose files not
// saved stay the same until the backup is restored, and the checksums of version 3 cover every
// one of those bytes. Those tell another archive, but not a copy of this one (another
// installation of the same version or the folder copied before patching): the origin part's file
// identities tell that.

#include "archive/ArchivePath.h"
#include "archive/DataArchive.h"
#include "filesystem/FileIdentity.h"
#include "filesystem/FileSystem.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

static_assert(std::endian::native == std::endian::little, "backup records are used in the file's layout");

constexpr char BACKUP_MAGIC[8] = {'P', 'T', 'B', 'A', 'C', 'K', 'U', 'P'};
constexpr std::uint32_t BACKUP_VERSION = 3;
// Backups of the versions before hold no checksums of the set: they are still read, and restored
// only when the user vouches for the set (--force), as nothing in them tells a set changed since.
constexpr std::uint32_t BACKUP_VERSION_WITHOUT_CHECKSUMS = 2;
// Backups of the first version have no origin part either.
constexpr std::uint32_t BACKUP_VERSION_WITHOUT_ORIGIN = 1;
// The data file's bytes that identify it: this many from its start and this many up to its old end.
constexpr std::uint32_t BACKUP_SAMPLE_SIZE = 0x100000;

struct BackupHeader {
    char magic[8];            // BACKUP_MAGIC
    std::uint32_t version;    // BACKUP_VERSION
    std::uint32_t headerSize; // sizeof(BackupHeader)
    std::uint64_t createdAt;  // seconds since 1970-01-01 00:00 UTC
    std::uint64_t dataSize;   // the data file's length when the backup was made
    std::uint32_t entryCount; // records in the index file: 1207 or 1366
    std::uint32_t indexCrc;   // CRC-32 of the whole index file when the backup was made
    // Versions 1 and 2 are judged by these two; version 3 writes them as they did.
    std::uint32_t untouchedIndexCrc; // CRC-32 of the index file with the rewritable records zeroed
    std::uint32_t dataSampleCrc;     // CRC-32 of the data file's sample, the saved slots zeroed
    std::uint32_t partCount;         // parts between the header and the trailer
    std::uint32_t patchRecordCount;  // records of the patch the backup was made for
    std::uint32_t patchTableCrc;     // CRC-32 of that patch's record table
    std::uint32_t headerCrc;         // CRC-32 of the header's bytes before this field
};

enum class BackupPartKind : std::uint32_t {
    IndexFile = 1,      // the whole index file
    TouchedEntries = 2, // u32 numbers of the index entries whose records the patch may rewrite
    DataSlot = 3,       // bytes of the data file from position `target`
    LooseFile = 4,      // the whole loose file of resource number `target`
    Origin = 5,         // a BackupOriginHead, its identities, then the folder's name
    DataRegions = 6,    // a BackupRegionsHead, then one u64 checksum for each region of the data file
    LooseChecksums = 7, // one BackupLooseChecksum for each loose file in the folder, by resource number
};

struct BackupPartHead {
    BackupPartKind kind;
    std::uint32_t reserved; // 0
    std::uint64_t target;   // DataSlot: position in the data file; LooseFile: resource number; else 0
    std::uint64_t length;   // bytes that follow; the CRC-32 of those bytes comes after them
};

struct BackupTrailer {
    std::uint64_t fileLength; // the backup file's length, trailer included
    std::uint32_t fileCrc;    // CRC-32 of every byte of the file before this field
    std::uint32_t reserved;   // 0
};

static_assert(sizeof(BackupHeader) == 64 && std::is_trivially_copyable_v<BackupHeader>);
static_assert(std::has_unique_object_representations_v<BackupHeader>, "no padding between the fields");
static_assert(offsetof(BackupHeader, headerCrc) == 60);
static_assert(sizeof(BackupPartHead) == 24 && std::is_trivially_copyable_v<BackupPartHead>);
static_assert(std::has_unique_object_representations_v<BackupPartHead>, "no padding between the fields");
static_assert(sizeof(BackupTrailer) == 16 && std::is_trivially_copyable_v<BackupTrailer>);
static_assert(std::has_unique_object_representations_v<BackupTrailer>, "no padding between the fields");
static_assert(offsetof(BackupTrailer, fileCrc) == 8);

// The origin part's bytes start with this head; `identityCount` BackupFileIdentity follow (the
// index file's, the data file's, then each saved loose file's in the order of their parts), then
// `folderLength` bytes: the absolute name of the folder the backup was made in, in UTF-8 (a POSIX
// name's bytes as the system has them), for the messages only.
struct BackupOriginHead {
    std::uint32_t identityCount;
    std::uint32_t folderLength;
};

struct BackupFileIdentity {
    std::uint64_t volume; // FileIdentity::volume
    std::uint64_t file;   // FileIdentity::file
};

static_assert(sizeof(BackupOriginHead) == 8 && std::is_trivially_copyable_v<BackupOriginHead>);
static_assert(std::has_unique_object_representations_v<BackupOriginHead>, "no padding between the fields");
static_assert(sizeof(BackupFileIdentity) == 16 && std::is_trivially_copyable_v<BackupFileIdentity>);
static_assert(std::has_unique_object_representations_v<BackupFileIdentity>, "no padding between the fields");

// The data regions part: the data file below `dataSize`, cut into regions of `regionSize` bytes
// (the last one possibly shorter), each summed with XXH3-64 (seed 0) with the bytes of the saved
// slots counted as zero. The region size is the one BackupRegionSize gives for `dataSize`.
struct BackupRegionsHead {
    std::uint64_t regionSize;
    std::uint64_t regionCount;
};

// One loose file as it was when the backup was made, saved or not: its length and the XXH3-64 of
// its bytes.
struct BackupLooseChecksum {
    std::uint32_t resource;
    std::uint32_t reserved; // 0
    std::uint64_t length;
    std::uint64_t checksum;
};

static_assert(sizeof(BackupRegionsHead) == 16 && std::is_trivially_copyable_v<BackupRegionsHead>);
static_assert(std::has_unique_object_representations_v<BackupRegionsHead>, "no padding between the fields");
static_assert(sizeof(BackupLooseChecksum) == 24 && std::is_trivially_copyable_v<BackupLooseChecksum>);
static_assert(std::has_unique_object_representations_v<BackupLooseChecksum>, "no padding between the fields");

// Regions are this long at the least; a data file of more than BACKUP_REGION_LIMIT of them has
// regions of the least power of two that keeps their count within it, so a refusal can name
// where the data file differs to the mebibyte, and the checksums of any data file stay small.
constexpr std::uint64_t BACKUP_REGION_SIZE = 0x100000;
constexpr std::uint64_t BACKUP_REGION_LIMIT = 0x10000;

// The region size of a data file of `dataSize` bytes, and how many regions it has.
std::uint64_t BackupRegionSize(std::uint64_t dataSize);
std::uint64_t BackupRegionCount(std::uint64_t dataSize);

// The longest folder name an origin part holds.
constexpr std::uint32_t BACKUP_FOLDER_LENGTH_LIMIT = 0x10000;

// A range of the data file: `length` bytes from `position`.
struct DataRange {
    std::uint64_t position;
    std::uint64_t length;
};

// One part of a backup file, as found there.
struct BackupPartInfo {
    BackupPartKind kind;
    std::uint64_t target;
    std::uint64_t length;
    std::uint64_t offset; // of the part's first byte in the backup file
    std::uint32_t crc;    // the CRC-32 of its bytes, as the file holds it
};

// What a backup of version 3 records of the set beyond what it saves.
struct BackupChecksums {
    std::uint64_t regionSize = 0;
    std::vector<std::uint64_t> regions;     // one checksum for each region of the data file
    std::vector<BackupLooseChecksum> loose; // every loose file in the folder, by resource number
};

// Where a backup was made: the files it was made of, and the folder that held them.
struct BackupOrigin {
    std::string folder;              // absolute, UTF-8 as BackupOriginHead describes
    std::vector<FileIdentity> files; // the index file, the data file, the saved loose files
};

// What a backup file says of itself, and whether it is whole.
struct BackupDescription {
    bool isBackup = false; // starts with the magic
    bool intact = false;   // every length, order and checksum holds
    std::string damage;    // why not intact
    BackupHeader header{};
    std::uint64_t fileLength = 0;
    std::vector<BackupPartInfo> parts;         // as far as they could be read
    std::vector<std::uint32_t> touchedEntries; // when intact
    std::optional<BackupOrigin> origin;        // when intact, from version 2 on
    std::optional<BackupChecksums> checksums;  // when intact, from version 3 on
};

// The bytes a part of `bytes` bytes takes in the file: head, bytes, CRC-32.
std::uint64_t PartLength(std::uint64_t bytes);

// The origin part's bytes, and back; ParseOrigin is false when they are not laid out as its head says.
std::vector<unsigned char> OriginBytes(const std::vector<FileIdentity>& identities,
                                       const std::string& folder);
bool ParseOrigin(const std::vector<unsigned char>& bytes, BackupOrigin& origin);

// The checksums parts' bytes, and back; the Parse functions are false when the bytes are not laid
// out as the format says (for the regions, as BackupRegionSize gives for `dataSize`).
std::vector<unsigned char> RegionsBytes(const BackupChecksums& checksums);
std::vector<unsigned char> LooseChecksumsBytes(const BackupChecksums& checksums);
bool ParseRegions(const std::vector<unsigned char>& bytes, std::uint64_t dataSize,
                  BackupChecksums& checksums);
bool ParseLooseChecksums(const std::vector<unsigned char>& bytes, BackupChecksums& checksums);

// Why the parts' kinds, order and targets do not fit the header, or null when they do.
const char* PartOrderDamage(const BackupDescription& description);

// What tells the archive a backup was made of. Both the writer and the restore judge it by these,
// so a backup always fits the archive it was made of.

// The folder's absolute name as the origin part holds it.
std::string AbsoluteFolder(CFileSystem& fileSystem, const std::wstring& directory);
// The loose file of `resourceNumber` in the resource folder.
std::wstring LoosePath(const CSetFolder& resources, std::uint32_t resourceNumber);
// The files whose identities the origin part holds, in its order.
std::vector<std::wstring> OriginFiles(CFileSystem& fileSystem, const std::wstring& directory,
                                      const std::wstring& resourceDirectory,
                                      const std::vector<std::uint32_t>& looseFiles);
// The index file's bytes exactly as they lie on disk (the archive's table is normalised); a failure
// when it cannot be read whole: the failing call's reason, none for a length no index has.
ErrorOr<void> ReadIndexFile(CFileSystem& fileSystem, const std::wstring& directory,
                            std::vector<unsigned char>& bytes);
// The CRC-32 of the index with the records of `touched` zeroed.
std::uint32_t UntouchedIndexCrc(std::vector<unsigned char> index, const std::vector<std::uint32_t>& touched);
// The CRC-32 of the data file's first and last BACKUP_SAMPLE_SIZE bytes below `dataSize`, with the
// bytes of the saved slots counted as zero: the run changes nothing else there. Fails when a read
// fails, with its reason (none for a file that ends early, or no memory to read with).
ErrorOr<void> DataSampleCrc(const CDataArchive& archive, std::uint64_t dataSize,
                            const std::vector<DataRange>& slots, std::uint32_t& crc);

// "NAME-backup-YYYYMMDD-HHMMSS.ptb" for a backup of the patch `patchName` (NAME is its name without
// its extension) made at `createdAt`, in local time; "NAME-backup-YYYYMMDD-HHMMSS-N.ptb" for the
// `number`th other choice, when the names before it are taken.
std::wstring DefaultBackupName(const std::wstring& patchName, std::uint64_t createdAt, unsigned number = 0);
