#pragma once

// A backup of exactly what one patch can change in an archive set, in one file: the whole index
// file, the data file's length, the old bytes of every slot that the patch overwrites in place and
// every loose file that it overwrites. Restoring it puts every saved byte back and cuts the data
// file to its old length, which leaves the set as it was before the run, however far the run got.
//
// Layout (all integers little-endian): a BackupHeader, then BackupHeader::partCount parts, each a
// BackupPartHead, its bytes and the CRC-32 of those bytes, then a BackupTrailer. The parts come in
// this order: the index file, the entries the patch may rewrite, the origin (version 2 on), the
// data slots by position, the loose files by resource number.
//
// What tells the archive after a run, complete, failed or killed part-way: the run never changes
// the index file's length, rewrites only the records of the entries it targets, never shrinks the
// data file and writes below its old end only inside the saved slots. So the index with those
// records zeroed, the data file's first and last mebibyte below its old end with the saved slots
// zeroed, and a data file at least as long as it was, stay the same until the backup is restored.
// Those tell another archive, but not a copy of this one (another installation of the same version
// or the folder copied before patching): the origin part's file identities tell that.

#include "archive/DataArchive.h"
#include "filesystem/AbstractFile.h"
#include "filesystem/FileIdentity.h"
#include "tools/patchtool/engines/RunPlan.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

static_assert(std::endian::native == std::endian::little, "backup records are used in the file's layout");

constexpr char BACKUP_MAGIC[8] = {'P', 'T', 'B', 'A', 'C', 'K', 'U', 'P'};
constexpr std::uint32_t BACKUP_VERSION = 2;
// Backups of the first version have no origin part; they are still read, and restored only when
// the user vouches for the folder (--force), as nothing in them tells a copy of the set.
constexpr std::uint32_t BACKUP_VERSION_WITHOUT_ORIGIN = 1;
// The data file's bytes that identify it: this many from its start and this many up to its old end.
constexpr std::uint32_t BACKUP_SAMPLE_SIZE = 0x100000;

struct BackupHeader {
    char magic[8];                   // BACKUP_MAGIC
    std::uint32_t version;           // BACKUP_VERSION
    std::uint32_t headerSize;        // sizeof(BackupHeader)
    std::uint64_t createdAt;         // seconds since 1970-01-01 00:00 UTC
    std::uint64_t dataSize;          // the data file's length when the backup was made
    std::uint32_t entryCount;        // records in the index file: 1207 or 1366
    std::uint32_t indexCrc;          // CRC-32 of the whole index file when the backup was made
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

// The longest folder name an origin part holds.
constexpr std::uint32_t BACKUP_FOLDER_LENGTH_LIMIT = 0x10000;

// A range of the data file: `length` bytes from `position`.
struct DataRange {
    std::uint64_t position;
    std::uint64_t length;
};

// What a backup for a plan holds, apart from the index file.
struct BackupSelection {
    std::vector<std::uint32_t> touchedEntries; // ascending
    std::vector<DataRange> slots;              // below the data file's old end, ascending, apart
    std::vector<std::uint32_t> looseFiles;     // resource numbers, ascending
};

// The bytes the run of `plan` overwrites, from the plan's own simulation of it.
BackupSelection SelectBackup(const RunPlan& plan);

// Why a backup could not be made, written, checked or restored: `file` names the file at fault
// (empty when the backup's own output failed), `system` holds the system's reason when it gave one.
struct BackupError {
    std::wstring file;
    std::string reason;
    std::error_code system;
    bool incomplete = false; // a restore stopped part-way: running it again completes it
};

// Where a backup's bytes go, front to back.
class CBackupSink {
public:
    virtual ~CBackupSink() = default;
    // Appends all `size` bytes; false when they could not all be written.
    virtual bool Put(const void* bytes, std::uint32_t size) = 0;
};

// Told how long work has come: first the bytes in all, then each piece done.
class CBackupProgress {
public:
    virtual ~CBackupProgress() = default;
    virtual void Start(std::uint64_t total) = 0;
    virtual void Advance(std::uint64_t bytes) = 0;
};

// Writes the backup of `plan`'s run to `out`, reading the set from `archive` (opened by the plan and
// still held) in `directory`. False with `error` on any failure; what was written is then no backup.
bool WriteBackup(const RunPlan& plan, const CDataArchive& archive, const std::wstring& directory,
                 std::uint64_t createdAt, CBackupSink& out, BackupError& error,
                 CBackupProgress* progress = nullptr);

// Plans the run of the patch `patchPath` in `directory` and writes its backup to `out`, holding the
// archive as a run holds it from the plan to the last byte. Refuses a patch that the patcher
// refuses and an archive that it cannot open, a running patch's among them. `plan` receives the
// plan.
bool BackupForPatch(const std::wstring& patchPath, const std::wstring& directory, std::uint64_t createdAt,
                    CBackupSink& out, RunPlan& plan, BackupError& error, CBackupProgress* progress = nullptr);

// The bytes WriteBackup writes for `plan`, known before anything is read.
std::uint64_t BackupLength(const RunPlan& plan, const BackupSelection& selection,
                           const std::vector<std::uint64_t>& looseLengths, std::uint64_t originLength);

// One part of a backup file, as found there.
struct BackupPartInfo {
    BackupPartKind kind;
    std::uint64_t target;
    std::uint64_t length;
    std::uint64_t offset; // of the part's first byte in the backup file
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
};

// Reads the backup file `file` whole and checks it; writes nothing. False only when it cannot be
// read at all or is not a backup; a damaged backup gives true with `intact` false.
bool DescribeBackup(CAbstractFile& file, BackupDescription& description);

class CJsonWriter;

// A backup as `patchtool list` shows it: when it was made, of which archive, for which patch, what
// it saves and whether it is whole. Lines of text, each with its line break.
std::string DescribeBackupText(const BackupDescription& description);
// The same as members of the JSON object that the caller has begun.
void DescribeBackupJson(const BackupDescription& description, CJsonWriter& json);

// True when `file` begins with the backup magic; the position is left at the start.
bool LooksLikeBackup(CAbstractFile& file);

struct RestoreOptions {
    // Restores into a set other than the one the backup was made of (a copy of it, another
    // installation), or with a backup that cannot tell: the user vouches for the folder. The
    // checks of the archive's bytes hold all the same.
    bool force = false;
    // Runs every check and opens every file as a restore does, then stops: nothing is written.
    bool dryRun = false;
};

// What a restore put back, or would put back.
struct RestoreResult {
    BackupDescription backup;
    std::uint64_t dataSizeBefore = 0; // the data file's length before the restore
    // Why the folder might not be the one the backup was made of, when `force` let it pass; empty
    // when it is that folder.
    std::string forcedPast;
};

// Restores the backup `backupPath` into the archive in `directory`: checks the backup whole, then
// that it belongs to this archive and was made of these very files, and only then writes the index
// file, the slots, the data file's length and the loose files back. Takes the archive the way a
// run does, so it refuses an archive that a running patch holds. Running it again after an
// interruption completes it. False with `error` when it refuses or fails; a refusal writes
// nothing. `result` receives what was (or would be) put back.
bool RestoreBackup(const std::wstring& backupPath, const std::wstring& directory,
                   const RestoreOptions& options, BackupError& error, CBackupProgress* progress = nullptr,
                   RestoreResult* result = nullptr);

// "patch-backup-YYYYMMDD-HHMMSS.ptb" for `createdAt`, in local time.
std::wstring DefaultBackupName(std::uint64_t createdAt);
