/*
 * Saves what a patch run is about to overwrite in an archive into one checksummed file, describes
 * such a file and puts its bytes back. On the way out SelectBackup derives from the run plan what
 * to save, WriteBackup gathers it and CBackupWriter lays it down as header, parts and trailer. On
 * the way back DescribeBackup reads and checks the whole file before RestoreBackup, which works
 * from the part list made there, writes anything. The order and sizes of the parts are a contract
 * between WriteBackup, BackupLength, DescribeBackup and PartOrderDamage, so a change to one
 * concerns the others.
 */
#include "tools/patchtool/backup/BackupFile.h"

#include "NativeFileSystem.h"
#include "archive/ArchivePath.h"
#include "archive/EntryNumbering.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/NativePath.h"
#include "filesystem/SystemError.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <new>

namespace {

// A failure the system gave a reason for, taken right after the call that failed.
BackupError Failure(std::wstring file, std::string reason, bool incomplete = false) {
    // `incomplete` is set only by RestoreBackup once it has begun to write, and marks a set that
    // may be half restored.
    return BackupError{std::move(file), std::move(reason), LastSystemError(), incomplete};
}

// A failure this code decided on itself: there is no system error to carry, and nothing has been
// written back yet.
BackupError Refusal(std::wstring file, std::string reason) {
    return BackupError{std::move(file), std::move(reason), {}, false};
}

// One mebibyte, the size of the buffer NewPiece gives. Longer runs of bytes are moved in pieces of
// this size. DataSampleCrc reads a region in one go, so BACKUP_SAMPLE_SIZE must not exceed it.
constexpr std::uint32_t COPY_PIECE = 0x100000;

// What a part with `bytes` bytes of body takes in the file: its head, the body and the body's
// CRC-32.
std::uint64_t PartLength(std::uint64_t bytes) {
    return sizeof(BackupPartHead) + bytes + sizeof(std::uint32_t);
}

// The allocation does not throw, so a lack of memory comes back as null and the caller has to test
// for it.
std::unique_ptr<unsigned char[]> NewPiece() {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[COPY_PIECE]);
}

// The file layer object lives for this call only; the file it opened outlives it. Null when the
// file cannot be opened.
std::unique_ptr<CAbstractFile> OpenIn(const std::wstring& directory, const wchar_t* name,
                                      std::uint32_t mode) {
    CNativeFileSystem fileSystem;
    return fileSystem.OpenFile(JoinPath(directory.c_str(), name).c_str(), mode);
}

std::wstring LoosePath(const std::wstring& resourceDirectory, std::uint32_t resourceNumber) {
    return JoinPath(resourceDirectory.c_str(), LooseFileName(resourceNumber).c_str());
}

// The folder's absolute name as the origin part holds it.
std::string AbsoluteFolder(const std::wstring& directory) {
    const auto path = ToNativePath(directory);
    std::error_code error;
    const std::filesystem::path absolute =
        path ? std::filesystem::absolute(*path, error) : std::filesystem::path();
    // Falls back to the name as it was given when it cannot be converted or made absolute.
    // lexically_normal works on the text alone, without the disk: "/games/one/../two" becomes
    // "/games/two".
    return ToUtf8(
        FromNativePath(error || !path ? std::filesystem::path(directory) : absolute.lexically_normal()));
}

// The files whose identities the origin part holds, in its order.
std::vector<std::wstring> OriginFiles(const std::wstring& directory, const std::wstring& resourceDirectory,
                                      const std::vector<std::uint32_t>& looseFiles) {
    // WriteBackup and OtherSetReason both build their list here, so identity i in a backup and
    // file i at restore time mean the same file. Another order would make backups already written
    // fail to match their own archive.
    std::vector<std::wstring> files = {JoinPath(directory.c_str(), ARCHIVE_INDEX_FILE_NAME),
                                       JoinPath(directory.c_str(), ARCHIVE_DATA_FILE_NAME)};
    for (const std::uint32_t number : looseFiles) {
        files.push_back(LoosePath(resourceDirectory, number));
    }
    return files;
}

// The origin part's bytes.
std::vector<unsigned char> OriginBytes(const std::vector<FileIdentity>& identities,
                                       const std::string& folder) {
    const BackupOriginHead head{static_cast<std::uint32_t>(identities.size()),
                                static_cast<std::uint32_t>(folder.size())};
    // The layout is the head, the identities one after another, then the folder's name without a
    // terminator, since the head holds its length.
    std::vector<unsigned char> bytes(sizeof(head) + identities.size() * sizeof(BackupFileIdentity) +
                                     folder.size());
    std::memcpy(bytes.data(), &head, sizeof(head));
    unsigned char* at = bytes.data() + sizeof(head);
    for (const FileIdentity& identity : identities) {
        // Goes through a local and memcpy, because `at` need not be aligned for the struct.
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
    // Both numbers are bounded before they enter the sum, and the sum must match exactly, so the
    // copies below stay within `bytes`. Two identities, of the index and the data file, are the
    // least. A head that says 3 identities and a folder of 12 bytes needs exactly sizeof(head) + 3
    // * sizeof(BackupFileIdentity) + 12 bytes.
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
        // Appends, so the caller passes an empty `origin`.
        origin.files.push_back({saved.volume, saved.file});
        at += sizeof(saved);
    }
    origin.folder.assign(reinterpret_cast<const char*>(at), head.folderLength);
    return true;
}

// The index file's bytes exactly as they lie on disk (the archive's table is normalised).
bool ReadIndexFile(const std::wstring& directory, std::vector<unsigned char>& bytes) {
    const std::unique_ptr<CAbstractFile> file = OpenIn(directory, ARCHIVE_INDEX_FILE_NAME, FILE_MODE_READ);
    if (!file) {
        return false;
    }
    const std::int64_t size = file->GetSize64();
    // An empty file is refused along with one larger than the long layout. The upper bound also
    // limits what is allocated below; whether the size fits the expected entry count is left to
    // the caller.
    if (size <= 0 || size > std::int64_t{ARCHIVE_LONG_ENTRY_COUNT} * std::int64_t{sizeof(ArchiveEntry)}) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    return file->Read(bytes.data(), static_cast<std::uint32_t>(size)) == size;
}

// Takes `index` by value because it zeroes the entries the patch may rewrite before the CRC is
// taken. The result is therefore the same before and after a run, which lets RestoreBackup
// recognise the archive in either state. Each number in `touched` must lie below the entry count
// of `index`.
std::uint32_t UntouchedIndexCrc(std::vector<unsigned char> index, const std::vector<std::uint32_t>& touched) {
    for (const std::uint32_t entry : touched) {
        std::memset(index.data() + std::size_t{entry} * sizeof(ArchiveEntry), 0, sizeof(ArchiveEntry));
    }
    return Crc32(index.data(), index.size());
}

// The CRC-32 of the data file's first and last BACKUP_SAMPLE_SIZE bytes below `dataSize`, with the
// bytes of the saved slots counted as zero: the run changes nothing else there.
bool DataSampleCrc(const CDataArchive& archive, std::uint64_t dataSize, const std::vector<DataRange>& slots,
                   std::uint32_t& crc) {
    // The two regions never overlap. With a sample size S and a file of 5S they are 0 to S and 4S
    // to 5S; with 1.5S they are 0 to S and S to 1.5S; with less than S the first is the whole file
    // and the second is empty.
    const std::uint64_t firstEnd = std::min<std::uint64_t>(dataSize, BACKUP_SAMPLE_SIZE);
    const std::uint64_t lastStart =
        std::max(firstEnd, dataSize > BACKUP_SAMPLE_SIZE ? dataSize - BACKUP_SAMPLE_SIZE : 0);
    const DataRange regions[2] = {{0, firstEnd}, {lastStart, dataSize - lastStart}};
    const std::unique_ptr<unsigned char[]> piece = NewPiece();
    if (!piece) {
        return false;
    }
    crc = 0;
    for (const DataRange& region : regions) {
        const auto size = static_cast<std::uint32_t>(region.length);
        if (!archive.ReadData(region.position, piece.get(), size)) {
            return false;
        }
        for (const DataRange& slot : slots) {
            // Clips the slot to the region. For a region from 4000 to 5000 and a slot of 300 bytes
            // at 3900, `from` is 4000 and `to` is 4200, so the first 200 bytes of the piece are
            // zeroed.
            const std::uint64_t from = std::max(slot.position, region.position);
            const std::uint64_t to = std::min(slot.position + slot.length, region.position + region.length);
            if (from < to) {
                std::memset(piece.get() + (from - region.position), 0, static_cast<std::size_t>(to - from));
            }
        }
        // Seeded with the CRC so far, so both regions end up in one checksum.
        crc = Crc32(piece.get(), size, crc);
    }
    return true;
}

// Writes the backup file front to back, keeping the CRC-32 of everything written.
class CBackupWriter {
public:
    // `total` is the whole length of the file, worked out beforehand, so that the Advance calls
    // made by Put add up to it. `setProgress` may be null; `setOut` must outlive the writer.
    CBackupWriter(CBackupSink& setOut, std::uint64_t total, CBackupProgress* setProgress)
        : out(setOut), progress(setProgress) {
        if (progress != nullptr) {
            progress->Start(total);
        }
    }

    // Heads, bodies, checksums and the trailer all reach the sink through here, which is what
    // makes `fileCrc` and `written` cover the whole file. Neither moves on when the sink fails.
    bool Put(const void* bytes, std::uint32_t size) {
        if (!out.Put(bytes, size)) {
            return false;
        }
        fileCrc = Crc32(bytes, size, fileCrc);
        written += size;
        if (progress != nullptr) {
            progress->Advance(size);
        }
        return true;
    }

    // Starts a part, which is then followed by PutBody calls whose sizes add up to `length`, and
    // by EndPart. Resetting `partCrc` here makes the part's checksum cover its body alone; the
    // head with its kind, target and length is covered by the file's checksum.
    bool PutHead(BackupPartKind kind, std::uint64_t target, std::uint64_t length) {
        const BackupPartHead head{kind, 0, target, length};
        partCrc = 0;
        return Put(&head, sizeof(head));
    }
    bool PutBody(const void* bytes, std::uint32_t size) {
        partCrc = Crc32(bytes, size, partCrc);
        return Put(bytes, size);
    }
    bool EndPart() { return Put(&partCrc, sizeof(partCrc)); }

    bool PutTrailer() {
        // The length counts the trailer itself: after 1000 bytes it is 1000 +
        // sizeof(BackupTrailer), which is the size the finished file has on disk.
        BackupTrailer trailer{written + sizeof(BackupTrailer), 0, 0};
        if (!Put(&trailer.fileLength, sizeof(trailer.fileLength))) {
            return false;
        }
        // Taken between the two writes: the saved checksum covers everything before it, the length
        // included, but it cannot cover itself.
        trailer.fileCrc = fileCrc;
        return Put(&trailer.fileCrc, sizeof(trailer) - offsetof(BackupTrailer, fileCrc));
    }

private:
    CBackupSink& out;
    CBackupProgress* progress;
    std::uint64_t written = 0;
    std::uint32_t fileCrc = 0;
    std::uint32_t partCrc = 0;
};

// Reads a backup file front to back, keeping the CRC-32 of everything read.
class CBackupReader {
public:
    explicit CBackupReader(CAbstractFile& setFile) : file(setFile) {}

    // A short read counts as a failure and leaves `position` and `fileCrc` as they were.
    bool Get(void* bytes, std::uint32_t size) {
        if (file.Read(bytes, size) != size) {
            return false;
        }
        fileCrc = Crc32(bytes, size, fileCrc);
        position += size;
        return true;
    }

    // Counts the bytes read through this reader, which equals the place in the file only when
    // reading began at its start. DescribeBackup relies on that; RestoreBackup, which seeks first,
    // does not ask for it.
    std::uint64_t Position() const { return position; }
    std::uint32_t FileCrc() const { return fileCrc; }

private:
    CAbstractFile& file;
    std::uint64_t position = 0;
    std::uint32_t fileCrc = 0;
};

// Returns true because DescribeBackup answers whether the file is a backup at all. Damage is told
// through `damage`, while `intact` stays false.
bool Damaged(BackupDescription& description, const char* why) {
    description.damage = why;
    return true;
}

// Checks the parts' kinds, order and targets against the header.
const char* PartOrderDamage(const BackupDescription& description) {
    const BackupHeader& header = description.header;
    const std::vector<BackupPartInfo>& parts = description.parts;
    // The index part comes first and must hold exactly as many entries as the header says; the
    // list of touched entries comes second.
    if (parts.size() < 2 || parts[0].kind != BackupPartKind::IndexFile ||
        parts[0].length != std::uint64_t{header.entryCount} * sizeof(ArchiveEntry) ||
        parts[1].kind != BackupPartKind::TouchedEntries) {
        return "its index part is not where it belongs";
    }
    const bool hasOrigin = header.version != BACKUP_VERSION_WITHOUT_ORIGIN;
    if (hasOrigin && (parts.size() < 3 || parts[2].kind != BackupPartKind::Origin)) {
        return "its origin part is not where it belongs";
    }
    std::uint64_t slotEnd = 0;
    bool anyLoose = false;
    std::uint64_t lastLoose = 0;
    for (std::size_t i = hasOrigin ? 3 : 2; i < parts.size(); ++i) {
        const BackupPartInfo& part = parts[i];
        if (part.kind == BackupPartKind::DataSlot && !anyLoose) {
            // The target is compared with the data size before it is subtracted from it, so the
            // last test cannot wrap as a sum might. A slot may begin where the one before ended:
            // with `slotEnd` at 150 a target of 150 passes and 149 does not.
            if (part.length == 0 || part.target < slotEnd || part.target > header.dataSize ||
                part.length > header.dataSize - part.target) {
                return "a data slot lies out of order or beyond the data file";
            }
            slotEnd = part.target + part.length;
        } else if (part.kind == BackupPartKind::LooseFile) {
            // Strictly rising numbers, so no loose file occurs twice. `anyLoose` is asked first
            // because `lastLoose` begins at 0 and would otherwise refuse resource 0.
            if (part.target >= LOOSE_RESOURCE_COUNT || (anyLoose && part.target <= lastLoose)) {
                return "a loose file is out of order or out of range";
            }
            anyLoose = true;
            lastLoose = part.target;
        } else {
            // Also reached by a data slot that follows a loose file, and by a second index,
            // entries or origin part.
            return "a part of an unknown kind or out of order";
        }
    }
    return nullptr;
}

// Copies `length` bytes from the reader to `to` at its position, or only reads them when `to` is
// null.
bool CopyOut(CBackupReader& reader, std::uint64_t length, CAbstractFile* to, unsigned char* piece,
             std::uint32_t& crc) {
    // `piece` must hold COPY_PIECE bytes, and `crc` goes on from the value the caller set. A
    // length of 2.5 MiB takes three rounds, of 1, 1 and 0.5 MiB; a length of zero succeeds at
    // once. After a failure `to` may already hold some of the bytes.
    for (std::uint64_t done = 0; done < length;) {
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(COPY_PIECE, length - done));
        if (!reader.Get(piece, size) || (to != nullptr && to->Write(piece, size) != size)) {
            return false;
        }
        crc = Crc32(piece, size, crc);
        done += size;
    }
    return true;
}

} // namespace

// Picks out of the plan what has to be saved: the numbers of the index entries the run rewrites,
// the old bytes under records written in place, and the loose files it overwrites. The three lists
// come back sorted and without repeats, as PartOrderDamage and DescribeBackup demand when the file
// is read.
BackupSelection SelectBackup(const RunPlan& plan) {
    BackupSelection selection;
    const auto dataEnd = static_cast<std::uint64_t>(plan.dataSizeBefore);
    std::vector<DataRange> slots;
    for (const RecordPlan& record : plan.records) {
        if (record.outcome == PlanOutcome::InPlace || record.outcome == PlanOutcome::Moved) {
            // A moved record needs only its entry here and no slot.
            selection.touchedEntries.push_back(record.target.number);
        }
        // Only bytes below the old end of the data file are saved, since a restore cuts the file
        // back to that end. With `dataEnd` at 1000, a record of 150 bytes and a fill of 10 at
        // position 900 would end at 1060, so the slot is 900 to 1000, 100 bytes. A record that
        // begins at or past the end gives none.
        if (record.outcome == PlanOutcome::InPlace && record.position < dataEnd) {
            const std::uint64_t end =
                std::min(dataEnd, record.position + record.record.dataSize + record.fill);
            slots.push_back({record.position, end - record.position});
        }
        if (record.outcome == PlanOutcome::LooseOverwritten) {
            selection.looseFiles.push_back(record.target.number);
        }
    }
    for (std::vector<std::uint32_t>* numbers : {&selection.touchedEntries, &selection.looseFiles}) {
        // Two records may name the same target. The sort has to come first, because std::unique
        // drops only neighbours that are equal.
        std::sort(numbers->begin(), numbers->end());
        numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
    }
    // Slots that overlap or touch become one range.
    std::sort(slots.begin(), slots.end(),
              [](const DataRange& a, const DataRange& b) { return a.position < b.position; });
    for (const DataRange& slot : slots) {
        if (!selection.slots.empty() &&
            slot.position <= selection.slots.back().position + selection.slots.back().length) {
            DataRange& last = selection.slots.back();
            // After a slot of 50 bytes at 100, one of 20 at 150 touches it and makes the range 170
            // - 100 = 70 long. One of 10 at 120 lies inside it, and the max keeps the 50. Without
            // the merge, overlapping slots would be refused as out of order when the backup is
            // read.
            last.length = std::max(last.position + last.length, slot.position + slot.length) - last.position;
        } else {
            selection.slots.push_back(slot);
        }
    }
    return selection;
}

// Adds up the length of the file WriteBackup is going to write, part by part. `looseLengths` holds
// one length for each of the selection's loose files, and `originLength` is the size of
// OriginBytes' result. A part added to WriteBackup has to be added here as well, or the progress
// total no longer fits.
std::uint64_t BackupLength(const RunPlan& plan, const BackupSelection& selection,
                           const std::vector<std::uint64_t>& looseLengths, std::uint64_t originLength) {
    std::uint64_t length = sizeof(BackupHeader) + PartLength(plan.entryCount * sizeof(ArchiveEntry)) +
                           PartLength(selection.touchedEntries.size() * sizeof(std::uint32_t)) +
                           PartLength(originLength) + sizeof(BackupTrailer);
    for (const DataRange& slot : selection.slots) {
        length += PartLength(slot.length);
    }
    for (const std::uint64_t looseLength : looseLengths) {
        length += PartLength(looseLength);
    }
    return length;
}

// Gathers the index, the loose files' lengths, the identities and the header's checksums before
// the first write, so a failure among these leaves the sink untouched. The slots and loose files
// are read while they are written, so a later failure can leave the beginning of a file in the
// sink. It must run before the patch does, because it saves the bytes as they are now. `progress`
// may be null.
bool WriteBackup(const RunPlan& plan, const CDataArchive& archive, const std::wstring& directory,
                 std::uint64_t createdAt, CBackupSink& out, BackupError& error, CBackupProgress* progress) {
    const BackupSelection selection = SelectBackup(plan);
    std::vector<unsigned char> index;
    // The size has to agree with the plan, since the header and BackupLength take the index's
    // length from `plan.entryCount`.
    if (!ReadIndexFile(directory, index) || index.size() != plan.entryCount * sizeof(ArchiveEntry)) {
        error = Failure(JoinPath(directory.c_str(), ARCHIVE_INDEX_FILE_NAME), "cannot be read in full");
        return false;
    }
    // Every loose file is opened before anything is written, so its length is known up front.
    std::vector<std::unique_ptr<CAbstractFile>> looseFiles;
    std::vector<std::uint64_t> looseLengths;
    for (const std::uint32_t number : selection.looseFiles) {
        CNativeFileSystem fileSystem;
        const std::wstring path = LoosePath(archive.GetResourceDirectory(), number);
        looseFiles.push_back(fileSystem.OpenFile(path.c_str(), FILE_MODE_READ));
        if (!looseFiles.back()) {
            error = Failure(path, "cannot be opened for reading");
            return false;
        }
        // Goes in step with `looseFiles` and `selection.looseFiles`: the same position means the
        // same file in all three.
        looseLengths.push_back(static_cast<std::uint64_t>(looseFiles.back()->GetSize64()));
    }

    // Read with the archive held, so they are the identities of the files whose bytes are saved.
    std::vector<FileIdentity> identities;
    for (const std::wstring& path :
         OriginFiles(directory, archive.GetResourceDirectory(), selection.looseFiles)) {
        identities.emplace_back();
        // Cleared first, so that a failure that sets no system error is not reported with an older
        // one.
        ClearLastSystemError();
        if (!GetFileIdentity(path.c_str(), identities.back())) {
            error = Failure(path, "cannot be told from a copy: the system gives no identity for it");
            return false;
        }
    }
    // The name serves the messages only, so one beyond any system's limit is cut rather than refused.
    const std::string folder = AbsoluteFolder(directory).substr(0, BACKUP_FOLDER_LENGTH_LIMIT);
    const std::vector<unsigned char> origin = OriginBytes(identities, folder);

    std::vector<PatchRecord> table;
    // The records are put side by side so that one CRC can be taken over the whole table.
    for (const RecordPlan& record : plan.records) {
        table.push_back(record.record);
    }
    BackupHeader header{};
    std::memcpy(header.magic, BACKUP_MAGIC, sizeof(header.magic));
    header.version = BACKUP_VERSION;
    header.headerSize = sizeof(BackupHeader);
    header.createdAt = createdAt;
    header.dataSize = static_cast<std::uint64_t>(plan.dataSizeBefore);
    header.entryCount = static_cast<std::uint32_t>(plan.entryCount);
    header.indexCrc = Crc32(index.data(), index.size());
    // Works on a copy, so `index` still holds the original bytes when it is written below.
    header.untouchedIndexCrc = UntouchedIndexCrc(index, selection.touchedEntries);
    if (!DataSampleCrc(archive, header.dataSize, selection.slots, header.dataSampleCrc)) {
        error = Failure(JoinPath(directory.c_str(), ARCHIVE_DATA_FILE_NAME), "cannot be read");
        return false;
    }
    // The 3 are the index file, the touched entries and the origin, which are written even when a
    // list is empty. Two slots and one loose file make 6 parts. DescribeBackup reads exactly this
    // many before it expects the trailer.
    header.partCount = static_cast<std::uint32_t>(3 + selection.slots.size() + selection.looseFiles.size());
    header.patchRecordCount = static_cast<std::uint32_t>(table.size());
    header.patchTableCrc = Crc32(table.data(), table.size() * sizeof(PatchRecord));
    // Set last, since it covers the fields that lie before it in the struct.
    header.headerCrc = Crc32(&header, offsetof(BackupHeader, headerCrc));

    const std::unique_ptr<unsigned char[]> piece = NewPiece();
    CBackupWriter writer(out, BackupLength(plan, selection, looseLengths, origin.size()), progress);
    // No file named: the sink knows what failed and why.
    const BackupError writeError{{}, "a write fell short", {}, false};
    // The chain stops at the first write that fails. Its order, index, touched entries, origin, is
    // the one PartOrderDamage insists on, with the slots and then the loose files after it.
    if (!piece || !writer.Put(&header, sizeof(header)) ||
        !writer.PutHead(BackupPartKind::IndexFile, 0, index.size()) ||
        !writer.PutBody(index.data(), static_cast<std::uint32_t>(index.size())) || !writer.EndPart() ||
        !writer.PutHead(BackupPartKind::TouchedEntries, 0,
                        selection.touchedEntries.size() * sizeof(std::uint32_t)) ||
        !writer.PutBody(
            selection.touchedEntries.data(),
            static_cast<std::uint32_t>(selection.touchedEntries.size() * sizeof(std::uint32_t))) ||
        !writer.EndPart() || !writer.PutHead(BackupPartKind::Origin, 0, origin.size()) ||
        !writer.PutBody(origin.data(), static_cast<std::uint32_t>(origin.size())) || !writer.EndPart()) {
        error = writeError;
        return false;
    }
    for (const DataRange& slot : selection.slots) {
        if (!writer.PutHead(BackupPartKind::DataSlot, slot.position, slot.length)) {
            error = writeError;
            return false;
        }
        for (std::uint64_t done = 0; done < slot.length;) {
            const auto size =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(COPY_PIECE, slot.length - done));
            if (!archive.ReadData(slot.position + done, piece.get(), size)) {
                // The data file failed here and not the sink, so the error names it and takes the
                // system's reason.
                error = Failure(JoinPath(directory.c_str(), ARCHIVE_DATA_FILE_NAME), "cannot be read");
                return false;
            }
            if (!writer.PutBody(piece.get(), size)) {
                error = writeError;
                return false;
            }
            done += size;
        }
        if (!writer.EndPart()) {
            error = writeError;
            return false;
        }
    }
    for (std::size_t i = 0; i < looseFiles.size(); ++i) {
        if (!writer.PutHead(BackupPartKind::LooseFile, selection.looseFiles[i], looseLengths[i])) {
            error = writeError;
            return false;
        }
        for (std::uint64_t done = 0; done < looseLengths[i];) {
            const auto size =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(COPY_PIECE, looseLengths[i] - done));
            // The head has already promised `looseLengths[i]` bytes, so a file that has become
            // shorter since it was measured ends the backup here.
            if (looseFiles[i]->Read(piece.get(), size) != size) {
                error = Failure(LoosePath(archive.GetResourceDirectory(), selection.looseFiles[i]),
                                "cannot be read");
                return false;
            }
            if (!writer.PutBody(piece.get(), size)) {
                error = writeError;
                return false;
            }
            done += size;
        }
        if (!writer.EndPart()) {
            error = writeError;
            return false;
        }
    }
    if (!writer.PutTrailer()) {
        error = writeError;
        return false;
    }
    return true;
}

// Makes the plan for the patch and backs up what that plan would overwrite. `plan` is filled in
// even when the backup fails, so the caller can still look at it.
bool BackupForPatch(const std::wstring& patchPath, const std::wstring& directory, std::uint64_t createdAt,
                    CBackupSink& out, RunPlan& plan, BackupError& error, CBackupProgress* progress) {
    std::unique_ptr<CDataArchive> archive;
    // Hands over the archive it opened along with the plan. Holding it until the return keeps the
    // plan and the saved bytes about the same open set.
    MakeRunPlan(patchPath, directory, plan, &archive);
    // Kept apart from the other states because here the system has a reason to give; the rest are
    // judgements on the patch's content.
    if (plan.containerStatus == ContainerStatus::CannotOpen) {
        error = Failure(patchPath, "cannot be opened for reading");
        return false;
    }
    if (plan.containerStatus != ContainerStatus::Ready) {
        error = Refusal(patchPath, PatchRefusal(plan.containerStatus) + ", so a run changes nothing");
        return false;
    }
    // Without an archive the plan itself holds the reason, in `archiveRefusal`.
    if (!archive) {
        error = Refusal(directory, "cannot be backed up: " + plan.archiveRefusal);
        return false;
    }
    return WriteBackup(plan, *archive, directory, createdAt, out, error, progress);
}

// Goes by the first bytes alone, so a damaged backup still counts as one. A file shorter than the
// magic does not. Leaves the file at its start whatever the answer, and DescribeBackup begins its
// reading from there.
bool LooksLikeBackup(CAbstractFile& file) {
    char magic[sizeof(BACKUP_MAGIC)] = {};
    const bool backup = file.Seek64(0) && file.Read(magic, sizeof(magic)) == sizeof(magic) &&
                        std::memcmp(magic, BACKUP_MAGIC, sizeof(magic)) == 0;
    file.Seek64(0);
    return backup;
}

// Reads the file once from front to back and checks it. False means only that it is no backup;
// anything else that is wrong gives true with `damage` set and `intact` false. The header and the
// parts are then filled in as far as the reading got, while `origin` and `touchedEntries` are
// handed over only when every check has passed.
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
    // Asked before the header's checksum, since a header laid out differently would have its
    // checksum in another place.
    if ((header.version != BACKUP_VERSION && header.version != BACKUP_VERSION_WITHOUT_ORIGIN) ||
        header.headerSize != sizeof(BackupHeader)) {
        return Damaged(description, "it is of a version this tool does not know");
    }
    if (header.headerCrc != Crc32(&header, offsetof(BackupHeader, headerCrc))) {
        return Damaged(description, "its header's checksum does not match");
    }
    // From here on the entry count is one of two known numbers, and the limit on the list of
    // entries below rests on it.
    if (header.entryCount != ARCHIVE_SHORT_ENTRY_COUNT && header.entryCount != ARCHIVE_LONG_ENTRY_COUNT) {
        return Damaged(description, "its index holds neither layout");
    }

    const std::unique_ptr<unsigned char[]> piece = NewPiece();
    if (!piece) {
        return Damaged(description, "there is no memory to read it");
    }
    std::vector<std::uint32_t> touched;
    std::vector<unsigned char> originBytes;
    for (std::uint32_t i = 0; i < header.partCount; ++i) {
        BackupPartHead head{};
        if (!reader.Get(&head, sizeof(head))) {
            return Damaged(description, "it is cut short");
        }
        // Judged before it is read, so a wild length cannot run on.
        if (head.length > description.fileLength ||
            description.fileLength - reader.Position() <
                head.length + sizeof(std::uint32_t) + sizeof(BackupTrailer)) {
            // The length is first compared with the file's length alone, which keeps the sum in
            // the second comparison from wrapping. That sum leaves room for the part's checksum
            // and for the trailer.
            return Damaged(description, "a part runs past the end of the file");
        }
        // The head has just been read, so the position is where the body begins. RestoreBackup
        // seeks to this offset later.
        description.parts.push_back({head.kind, head.target, head.length, reader.Position()});
        std::uint32_t crc = 0;
        if (head.kind == BackupPartKind::TouchedEntries) {
            // The list must be made of whole numbers, so 10 bytes are refused, and it cannot be
            // longer than one number for each index entry. Both are settled before memory is taken
            // for it.
            if (head.length % sizeof(std::uint32_t) != 0 ||
                head.length > header.entryCount * sizeof(std::uint32_t)) {
                return Damaged(description, "its list of entries is malformed");
            }
            // A second list would replace the first here; PartOrderDamage refuses such a file
            // after the loop.
            touched.resize(static_cast<std::size_t>(head.length / sizeof(std::uint32_t)));
            if (!reader.Get(touched.data(), static_cast<std::uint32_t>(head.length))) {
                return Damaged(description, "it is cut short");
            }
            crc = Crc32(touched.data(), static_cast<std::size_t>(head.length));
        } else if (head.kind == BackupPartKind::Origin) {
            // Only the largest possible size is checked here, to bound the allocation. ParseOrigin
            // judges the exact layout once the checksums are known to hold.
            if (head.length > sizeof(BackupOriginHead) +
                                  (2 + LOOSE_RESOURCE_COUNT) * sizeof(BackupFileIdentity) +
                                  BACKUP_FOLDER_LENGTH_LIMIT) {
                return Damaged(description, "its origin is malformed");
            }
            originBytes.resize(static_cast<std::size_t>(head.length));
            if (!reader.Get(originBytes.data(), static_cast<std::uint32_t>(head.length))) {
                return Damaged(description, "it is cut short");
            }
            crc = Crc32(originBytes.data(), originBytes.size());
        } else if (!CopyOut(reader, head.length, nullptr, piece.get(), crc)) {
            return Damaged(description, "it is cut short");
        }
        std::uint32_t savedCrc = 0;
        if (!reader.Get(&savedCrc, sizeof(savedCrc))) {
            return Damaged(description, "it is cut short");
        }
        if (savedCrc != crc) {
            return Damaged(description, "a part's checksum does not match");
        }
    }
    BackupTrailer trailer{};
    if (!reader.Get(&trailer.fileLength, sizeof(trailer.fileLength))) {
        return Damaged(description, "it is cut short");
    }
    // Taken at the point where PutTrailer took it. One read later it would include the saved
    // checksum itself and could not match.
    const std::uint32_t fileCrc = reader.FileCrc();
    if (!reader.Get(&trailer.fileCrc, sizeof(trailer) - offsetof(BackupTrailer, fileCrc))) {
        return Damaged(description, "it is cut short");
    }
    // The first comparison finds a file that was cut or has grown since it was written; the second
    // finds bytes left over behind the parts the header counts.
    if (trailer.fileLength != description.fileLength || reader.Position() != description.fileLength) {
        return Damaged(description, "its length is not the length it was written with");
    }
    if (trailer.fileCrc != fileCrc) {
        return Damaged(description, "its checksum does not match");
    }
    if (const char* damage = PartOrderDamage(description)) {
        return Damaged(description, damage);
    }
    // Strictly rising and below the entry count, because UntouchedIndexCrc uses the numbers as
    // places in the index.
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
        // There must be one identity for the index, one for the data file and one for each loose
        // file, so a backup with one loose part has 3. OtherSetReason walks both lists by the same
        // position and depends on it.
        if (!ParseOrigin(originBytes, origin) || origin.files.size() != 2 + looseParts) {
            return Damaged(description, "its origin is malformed");
        }
        description.origin = std::move(origin);
    }
    description.touchedEntries = std::move(touched);
    // Set last, after every way out through Damaged.
    description.intact = true;
    return true;
}

namespace {

// Why the set in `directory` may not be the one `description` was made of, or empty when every
// file the backup was made of is there itself, not a copy.
std::string OtherSetReason(const BackupDescription& description, const CDataArchive& archive,
                           const std::wstring& directory) {
    const std::string here = "'" + AbsoluteFolder(directory) + "'";
    // Without saved identities there is nothing to compare, so the answer is a reason, and such a
    // backup restores only with `force`.
    if (!description.origin) {
        return "is of format version " + std::to_string(description.header.version) +
               ", which does not record which files it was made of, so it cannot tell whether " + here +
               " holds them or a copy";
    }
    const BackupOrigin& origin = *description.origin;
    std::vector<std::uint32_t> looseFiles;
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind == BackupPartKind::LooseFile) {
            // Taken in the order of the parts, which is the order in which WriteBackup saved the
            // identities.
            looseFiles.push_back(static_cast<std::uint32_t>(part.target));
        }
    }
    const std::vector<std::wstring> files =
        OriginFiles(directory, archive.GetResourceDirectory(), looseFiles);
    const std::string made = "was made of the archive in '" + origin.folder + "'";
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Named as the user knows the file, relative to the folder.
        const std::string name = i == 0   ? ToUtf8(ARCHIVE_INDEX_FILE_NAME)
                                 : i == 1 ? ToUtf8(ARCHIVE_DATA_FILE_NAME)
                                          : "res\\" + ToUtf8(LooseFileName(looseFiles[i - 2]));
        // The first two places are the index and the data file, so the loose file at place 2 is
        // `looseFiles[0]`.
        FileIdentity identity{};
        ClearLastSystemError();
        if (!GetFileIdentity(files[i].c_str(), identity)) {
            // Fetched before the message is put together, as the calls in between could change the
            // system's last error.
            const std::error_code reason = LastSystemError();
            return made + ", and the system gives no identity for " + name + " in " + here +
                   (reason ? " (" + SystemErrorText(reason) + ")" : std::string()) +
                   ", so it cannot tell whether it is that file or a copy";
        }
        if (identity != origin.files[i]) {
            return made + ", and " + here + " holds another set: its " + name +
                   " is another file (a copy or another installation)";
        }
    }
    return {};
}

} // namespace

// Makes every check before it writes the first saved byte. False with `error.incomplete` unset
// therefore comes from the checks, and with it set from the writing, when the set may be half
// restored. `progress` and `result` may be null, and `result` is filled in only on success.
bool RestoreBackup(const std::wstring& backupPath, const std::wstring& directory,
                   const RestoreOptions& options, BackupError& error, CBackupProgress* progress,
                   RestoreResult* result) {
    CNativeFileSystem fileSystem;
    const std::unique_ptr<CAbstractFile> backup = fileSystem.OpenFile(backupPath.c_str(), FILE_MODE_READ);
    if (!backup) {
        error = Failure(backupPath, "cannot be opened for reading");
        return false;
    }
    BackupDescription description;
    if (!DescribeBackup(*backup, description)) {
        error = Refusal(backupPath, "is not a backup file");
        return false;
    }
    // DescribeBackup also returns true for a damaged backup, so this has to be asked separately.
    if (!description.intact) {
        error = Refusal(backupPath, "is damaged: " + description.damage + "");
        return false;
    }
    const BackupHeader& header = description.header;

    // Taken as a run takes it: a running patch holds the set, and none can start meanwhile.
    CDataArchive archive(directory, ArchiveAccess::ReadWrite);
    ClearLastSystemError();
    if (!archive.Open()) {
        error = Refusal(directory,
                        "cannot be restored: " + ArchiveOpenReason(directory, archive.GetOpenStatus()));
        return false;
    }

    // Whether this is the archive the backup was made of, judged by what no run of the patch changes.
    std::vector<unsigned char> index;
    std::vector<DataRange> slots;
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind == BackupPartKind::DataSlot) {
            slots.push_back({part.target, part.length});
        }
    }
    std::uint32_t sampleCrc = 0;
    const char* mismatch = nullptr;
    // The order of the tests matters. The index must have the right size before the touched
    // entries are used as places in it, and the data file must reach the old size before samples
    // up to there are read. A longer data file is accepted, since a run may have added to its end.
    if (!ReadIndexFile(directory, index) || index.size() != header.entryCount * sizeof(ArchiveEntry)) {
        mismatch = "its index file has another layout";
    } else if (UntouchedIndexCrc(index, description.touchedEntries) != header.untouchedIndexCrc) {
        mismatch = "its index file differs in entries that the patch does not change";
    } else if (archive.GetDataSize() < static_cast<std::int64_t>(header.dataSize)) {
        mismatch = "its data file is shorter than when the backup was made";
    } else if (!DataSampleCrc(archive, header.dataSize, slots, sampleCrc) ||
               sampleCrc != header.dataSampleCrc) {
        mismatch = "its data file differs in bytes that the patch does not change";
    }
    if (mismatch != nullptr) {
        error = Refusal(backupPath, std::string("does not belong to this archive: ") + mismatch + "");
        return false;
    }
    // Each loose file is opened for writing and closed again, so that one that cannot be written
    // stops the restore now and not halfway through. It is opened anew when its part is written.
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind == BackupPartKind::LooseFile &&
            !OpenLooseFileForWriting(archive.GetResourceDirectory(),
                                     static_cast<std::uint32_t>(part.target))) {
            error =
                Failure(LoosePath(archive.GetResourceDirectory(), static_cast<std::uint32_t>(part.target)),
                        "cannot be opened for writing");
            return false;
        }
    }
    const std::unique_ptr<unsigned char[]> piece = NewPiece();
    const std::wstring indexPath = JoinPath(directory.c_str(), ARCHIVE_INDEX_FILE_NAME);
    const std::wstring dataPath = JoinPath(directory.c_str(), ARCHIVE_DATA_FILE_NAME);
    // Opening for writing without creating changes no byte, so a dry run opens them too.
    const std::unique_ptr<CAbstractFile> indexFile = fileSystem.OpenFile(indexPath.c_str(), FILE_MODE_WRITE);
    const std::unique_ptr<CAbstractFile> dataFile = fileSystem.OpenFile(dataPath.c_str(), FILE_MODE_WRITE);
    if (!piece || !indexFile || !dataFile) {
        error = Failure(indexFile ? dataPath : indexPath, "cannot be opened for writing");
        return false;
    }
    // The bytes alone cannot tell a copy of the set (another installation of the same version, the
    // folder copied before patching) from the set itself; the files' identities can.
    std::string otherSet = OtherSetReason(description, archive, directory);
    // `force` lifts this refusal only; the comparisons of the contents above hold regardless. The
    // reason is kept and goes into `result`, so the caller can still tell the user.
    if (!otherSet.empty() && !options.force) {
        error = Refusal(backupPath, otherSet + "; give --force to restore it there all the same");
        return false;
    }
    // Taken now, because the restore may cut the data file.
    const auto dataSizeBefore = static_cast<std::uint64_t>(archive.GetDataSize());
    // A dry run ends only here, so it has been through the same checks as a real one.
    if (options.dryRun) {
        if (result != nullptr) {
            *result = RestoreResult{std::move(description), dataSizeBefore, std::move(otherSet)};
        }
        return true;
    }

    // Every check passed: now every saved byte goes back. Each step writes what the backup holds,
    // whatever the file holds now, so an interrupted restore is completed by running it again.
    std::uint64_t total = 0;
    // Counts only the parts that go back into the set. An index of 1000 bytes, a list of 40, an
    // origin of 100 and a slot of 500 give 1500, which the Advance calls in the loop below add up
    // to.
    for (const BackupPartInfo& part : description.parts) {
        const bool written =
            part.kind != BackupPartKind::TouchedEntries && part.kind != BackupPartKind::Origin;
        total += written ? part.length : 0;
    }
    if (progress != nullptr) {
        progress->Start(total);
    }
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind == BackupPartKind::TouchedEntries || part.kind == BackupPartKind::Origin) {
            continue;
        }
        CBackupReader reader(*backup);
        // Owns the loose file for this round only, so it is closed before the next part. `to`
        // merely points at it, or at the index or data file, which stay open throughout.
        std::unique_ptr<CAbstractFile> looseFile;
        CAbstractFile* to = nullptr;
        std::wstring toPath;
        switch (part.kind) {
        case BackupPartKind::IndexFile:
            to = indexFile.get();
            toPath = indexPath;
            break;
        case BackupPartKind::DataSlot:
            to = dataFile.get();
            toPath = dataPath;
            break;
        case BackupPartKind::LooseFile:
            toPath = LoosePath(archive.GetResourceDirectory(), static_cast<std::uint32_t>(part.target));
            looseFile = OpenLooseFileForWriting(archive.GetResourceDirectory(),
                                                static_cast<std::uint32_t>(part.target));
            to = looseFile.get();
            break;
        // Skipped at the top of the loop; named here so that the switch covers each kind.
        case BackupPartKind::TouchedEntries:
        case BackupPartKind::Origin:
            break;
        }
        // `target` is a position in the data file for a slot but a resource number for a loose
        // file, so only a slot may use it to seek. The others are written from their start.
        const std::int64_t at =
            part.kind == BackupPartKind::DataSlot ? static_cast<std::int64_t>(part.target) : 0;
        std::uint32_t crc = 0;
        if (to == nullptr || !to->Seek64(at) || !backup->Seek64(static_cast<std::int64_t>(part.offset))) {
            error = Failure(toPath, "cannot be opened for writing", true);
            return false;
        }
        // The index and the loose files are set to their saved length after the copy, since the
        // file there now may be longer and would keep its old tail. A slot is a piece from the
        // middle of the data file, so its length must not become the file's.
        if (!CopyOut(reader, part.length, to, piece.get(), crc) ||
            (part.kind != BackupPartKind::DataSlot &&
             !to->SetSize64(static_cast<std::int64_t>(part.length)))) {
            error = Failure(toPath, "a write fell short", true);
            return false;
        }
        if (progress != nullptr) {
            progress->Advance(part.length);
        }
    }
    // Drops what the run added behind the old end: a file of 1000 bytes that grew to 1200 becomes
    // 1000 again. The slots all lie below this length, so none of the bytes just written are lost.
    if (!dataFile->SetSize64(static_cast<std::int64_t>(header.dataSize))) {
        error = Failure(dataPath, "cannot be cut back to its old length", true);
        return false;
    }
    if (result != nullptr) {
        *result = RestoreResult{std::move(description), dataSizeBefore, std::move(otherSet)};
    }
    return true;
}

// Builds the name from the local time with zero-padded fields, largest unit first, so names sort
// by age. Two backups made within the same second get the same name.
std::wstring DefaultBackupName(std::uint64_t createdAt) {
    const auto seconds = static_cast<std::time_t>(createdAt);
    const std::tm* local = std::localtime(&seconds);
    wchar_t name[64] = {};
    if (local == nullptr) {
        // The time cannot be broken down, so the plain number serves. Even 20 digits give only 37
        // characters, well within the 64.
        std::swprintf(name, sizeof(name) / sizeof(name[0]), L"patch-backup-%llu.ptb",
                      static_cast<unsigned long long>(createdAt));
    } else {
        // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is printed as 03.
        std::swprintf(name, sizeof(name) / sizeof(name[0]), L"patch-backup-%04d%02d%02d-%02d%02d%02d.ptb",
                      local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
                      local->tm_sec);
    }
    return name;
}

namespace {

std::string LocalTime(std::uint64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    const std::tm* local = std::localtime(&time);
    char text[32] = {};
    // strftime gives 0 when the text does not fit. A year of four digits takes 19 characters and
    // the terminator, so the fallback is for times that cannot be shown as a date.
    if (local == nullptr || std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", local) == 0) {
        return std::to_string(seconds) + " seconds after 1970";
    }
    return text;
}

} // namespace

// Works for a damaged backup too, and then tells what was read before the damage was found. The
// last line says whether the rest can be relied on.
std::string DescribeBackupText(const BackupDescription& description) {
    const BackupHeader& header = description.header;
    std::string text = "patch backup, format version " + std::to_string(header.version) + ", " +
                       GroupedNumber(description.fileLength) + " bytes, made " + LocalTime(header.createdAt) +
                       " (local time)\n";
    text += "of an archive of " + std::to_string(header.entryCount) + " entries with a data file of " +
            GroupedNumber(header.dataSize) + " bytes (index CRC-32 " + Crc32Hex(header.indexCrc) + ")\n";
    text += "for a patch of " + Counted(header.patchRecordCount, "record", "records") + " (table CRC-32 " +
            Crc32Hex(header.patchTableCrc) + ")\n";
    if (description.origin) {
        text += "made in '" + description.origin->folder +
                "': it restores only into the files it was made of there\n";
    } else if (description.intact) {
        text += "made in a folder it does not record: it restores only with --force\n";
    }
    std::size_t slots = 0;
    std::uint64_t slotBytes = 0;
    std::string looseNames;
    std::size_t looseCount = 0;
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind == BackupPartKind::DataSlot) {
            ++slots;
            slotBytes += part.length;
        } else if (part.kind == BackupPartKind::LooseFile) {
            ++looseCount;
            // The separator goes in front of each name but the first.
            looseNames += (looseNames.empty() ? "" : ", ") + std::string("res\\") +
                          ToUtf8(LooseFileName(static_cast<std::uint32_t>(part.target)));
        }
    }
    text += "saves: the index file, " + Counted(description.touchedEntries.size(), "entry", "entries") +
            " the patch may rewrite, " + Counted(slots, "data slot", "data slots") + " (" +
            GroupedNumber(slotBytes) + " bytes), " + Counted(looseCount, "loose file", "loose files") +
            (looseNames.empty() ? std::string() : " (" + looseNames + ")") + "\n";
    text += description.intact ? "whole: every length and checksum holds\n"
                               : "DAMAGED: " + description.damage + "; it cannot be restored\n";
    return text;
}

// Writes fields only, so the caller must have begun the object and ends it. Values that do not
// exist are written as null under their key, which gives a reader of the document the same keys
// for each backup.
void DescribeBackupJson(const BackupDescription& description, CJsonWriter& json) {
    const BackupHeader& header = description.header;
    json.Field("kind", "backup");
    json.Field("version", header.version);
    json.Field("fileSize", description.fileLength);
    json.Field("createdAt", header.createdAt);
    json.Field("entryCount", header.entryCount);
    json.Field("dataSize", header.dataSize);
    json.Field("indexCrc32", Crc32Hex(header.indexCrc));
    json.Field("patchRecordCount", header.patchRecordCount);
    json.Field("patchTableCrc32", Crc32Hex(header.patchTableCrc));
    json.Key("folder");
    // The folder's name is cut by bytes when it is too long, which can split a character, and
    // ParseOrigin does not look at the encoding. ValidUtf8 turns such remains into replacement
    // characters.
    description.origin ? json.String(ValidUtf8(description.origin->folder)) : json.Null();
    json.Key("touchedEntries");
    json.BeginArray();
    for (const std::uint32_t entry : description.touchedEntries) {
        json.Number(std::uint64_t{entry});
    }
    json.EndArray();
    json.Key("parts");
    json.BeginArray();
    for (const BackupPartInfo& part : description.parts) {
        json.BeginObject();
        // `target` is given only where it has a meaning, and under a name that says which: a
        // position in the data file for a slot, a resource number for a loose file.
        switch (part.kind) {
        case BackupPartKind::IndexFile:
            json.Field("kind", "index");
            break;
        case BackupPartKind::TouchedEntries:
            json.Field("kind", "entries");
            break;
        case BackupPartKind::Origin:
            json.Field("kind", "origin");
            break;
        case BackupPartKind::DataSlot:
            json.Field("kind", "slot");
            json.Field("offset", part.target);
            break;
        case BackupPartKind::LooseFile:
            json.Field("kind", "loose");
            json.Field("resource", part.target);
            break;
        }
        json.Field("length", part.length);
        json.EndObject();
    }
    json.EndArray();
    json.Field("intact", description.intact);
    json.Key("damage");
    description.intact ? json.Null() : json.String(description.damage);
}
