#include "tools/patchtool/backup/BackupRestore.h"

#include "archive/ArchivePath.h"
#include "archive/DataArchive.h"
#include "archive/LooseResourceFile.h"
#include "tools/patchtool/backup/BackupReader.h"
#include "tools/patchtool/backup/SetChecksums.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/engines/Pieces.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The backup file, open and checked whole.
struct CheckedBackup {
    std::unique_ptr<CAbstractFile> file;
    BackupDescription description;
};

Expected<CheckedBackup> OpenCheckedBackup(CFileSystem& fileSystem, const std::wstring& backupPath) {
    CheckedBackup backup;
    ErrorOr<std::unique_ptr<CAbstractFile>> opened = fileSystem.OpenFile(backupPath.c_str(), FILE_MODE_READ);
    if (!opened) {
        return ToolError{backupPath, "cannot be opened for reading", opened.Error()};
    }
    backup.file = std::move(*opened);
    if (!DescribeBackup(*backup.file, backup.description)) {
        return Refusal(backupPath, "is not a backup file");
    }
    if (!backup.description.intact) {
        return Refusal(backupPath, "is damaged: " + backup.description.damage);
    }
    return backup;
}

// Why the data file is not the one a backup without checksums of the set (before version 3) was
// made of, judged by its samples; null when they do not tell it apart.
const char* SampleMismatch(const BackupDescription& description, const CDataArchive& archive) {
    const BackupHeader& header = description.header;
    std::vector<DataRange> slots;
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind == BackupPartKind::DataSlot) {
            slots.push_back({part.target, part.length});
        }
    }
    std::uint32_t sampleCrc = 0;
    if (archive.GetDataSize() < static_cast<std::int64_t>(header.dataSize)) {
        return "its data file is shorter than when the backup was made";
    }
    if (!DataSampleCrc(archive, header.dataSize, slots, sampleCrc) || sampleCrc != header.dataSampleCrc) {
        return "its data file differs in bytes that the patch does not change";
    }
    return nullptr;
}

// The differences as a message names them: the first, and how many more.
std::string DifferencesText(const std::vector<SetDifference>& differences) {
    std::string text = differences.front().text;
    if (differences.size() > 1) {
        text += " (and " + Counted(differences.size() - 1, "more place", "more places") + ")";
    }
    return text;
}

bool IsGone(const std::vector<std::uint32_t>& gone, std::uint32_t number) {
    return std::find(gone.begin(), gone.end(), number) != gone.end();
}

// The saved loose files of which nothing is left at their name. The patch never removes a loose
// file, so something else did; the backup holds each whole, and with --force it is made again.
std::vector<std::uint32_t> GoneLooseFiles(const BackupDescription& description, const CDataArchive& archive,
                                          const std::wstring& directory) {
    std::vector<std::uint32_t> gone;
    const CSetFolder resources(archive.FileSystem(), archive.GetResourceDirectory());
    for (const BackupPartInfo& part : description.parts) {
        const auto number = static_cast<std::uint32_t>(part.target);
        if (part.kind == BackupPartKind::LooseFile &&
            KindOfPath(archive.FileSystem(), LoosePath(resources, number), directory).kind ==
                FileKind::Missing) {
            gone.push_back(number);
        }
    }
    return gone;
}

std::uint64_t RoundedUp(std::uint64_t bytes, std::uint32_t unit) {
    return bytes % unit == 0 ? bytes : bytes - bytes % unit + unit;
}

// The space the restore takes, against the space the file system that holds the loose files has
// now and gains from what the restore frees first (cutting the data file, when it lies on that
// file system, and the loose files that shrink). Only the loose files that grow take space: the
// index and the slots are rewritten in place. A file system that cannot tell lets it pass.
Status CheckFreeSpace(CFileSystem& fileSystem, const BackupDescription& description,
                      const CDataArchive& archive, const std::wstring& directory,
                      const std::vector<std::uint32_t>& gone) {
    const std::wstring& resources = archive.GetResourceDirectory();
    const ErrorOr<FreeSpace> space = fileSystem.QueryFreeSpace(resources.c_str());
    if (!space) {
        return {};
    }
    const std::uint32_t unit = std::max<std::uint32_t>(space->unit, 1);
    std::uint64_t growth = 0;
    std::uint64_t freed = 0;
    const CSetFolder folder(fileSystem, resources);
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind != BackupPartKind::LooseFile) {
            continue;
        }
        const std::wstring path = LoosePath(folder, static_cast<std::uint32_t>(part.target));
        ErrorOr<std::unique_ptr<CAbstractFile>> opened = fileSystem.OpenFile(path.c_str(), FILE_MODE_READ);
        if (!opened && !IsGone(gone, static_cast<std::uint32_t>(part.target))) {
            return ToolError{path, "cannot be opened for reading", opened.Error()};
        }
        const std::unique_ptr<CAbstractFile> file = FileOrNull(std::move(opened));
        const ErrorOr<std::int64_t> length = file ? file->GetSize64() : ErrorOr<std::int64_t>(0);
        const std::uint64_t now = length ? RoundedUp(static_cast<std::uint64_t>(*length), unit) : 0;
        const std::uint64_t then = RoundedUp(part.length, unit);
        growth += then > now ? then - now : 0;
        freed += now > then ? now - then : 0;
    }
    if (growth == 0) {
        return {};
    }
    const std::wstring& dataPath = archive.GetDataPath();
    const std::uint64_t dataNow = RoundedUp(static_cast<std::uint64_t>(archive.GetDataSize()), unit);
    const std::uint64_t dataThen = RoundedUp(description.header.dataSize, unit);
    const ErrorOr<FileIdentity> data = fileSystem.QueryFileIdentity(dataPath.c_str());
    const ErrorOr<FileIdentity> loose = data ? fileSystem.QueryFileIdentity(resources.c_str()) : data;
    const std::uint64_t cut =
        data && loose && data->volume == loose->volume && dataNow > dataThen ? dataNow - dataThen : 0;
    const std::uint64_t room = space->available + cut + freed;
    if (growth <= room) {
        return {};
    }
    return Refusal(directory, "cannot be restored: the loose files it puts back take " +
                                  GroupedNumber(growth) +
                                  " bytes more than they take now, and their file system has " +
                                  GroupedNumber(space->available) + " bytes free" +
                                  (cut + freed != 0 ? " and gains " + GroupedNumber(cut + freed) +
                                                          " bytes as the restore cuts what it cuts first"
                                                    : std::string()) +
                                  ": free " + GroupedNumber(growth - room) + " more bytes and run it again");
}

std::string IdentityText(const FileIdentity& identity) {
    return "file " + std::to_string(identity.file) + " on volume " + std::to_string(identity.volume);
}

// Where the files of the set in `directory` are other files than those `description` was made of,
// told by their identity (the volume and the file's number there), naming both; empty when each is
// the file itself. A remount (FAT and exFAT number their files anew, a loop device may take another
// number) changes identities as a copy does, so only the set's bytes can tell the two apart.
std::string IdentityChange(const BackupDescription& description, const CDataArchive& archive,
                           const std::wstring& directory, const std::vector<std::uint32_t>& gone) {
    CFileSystem& fileSystem = archive.FileSystem();
    const std::string here = "'" + AbsoluteFolder(fileSystem, directory) + "'";
    if (!description.origin) {
        return "is of format version " + std::to_string(description.header.version) +
               ", which does not record which files it was made of, so it cannot tell whether " + here +
               " holds them or a copy";
    }
    const BackupOrigin& origin = *description.origin;
    std::vector<std::uint32_t> looseFiles;
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind == BackupPartKind::LooseFile) {
            looseFiles.push_back(static_cast<std::uint32_t>(part.target));
        }
    }
    const std::vector<std::wstring> files =
        OriginFiles(archive.FileSystem(), directory, archive.GetResourceDirectory(), looseFiles);
    const std::string made = "was made of the archive in '" + origin.folder + "'";
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Named as the user knows the file, relative to the folder.
        const std::string name = i == 0   ? ToUtf8(ARCHIVE_INDEX_FILE_NAME)
                                 : i == 1 ? ToUtf8(ARCHIVE_DATA_FILE_NAME)
                                          : "res\\" + ToUtf8(LooseFileName(looseFiles[i - 2]));
        if (i >= 2 && IsGone(gone, looseFiles[i - 2])) {
            continue; // nothing there to tell; the file is made again
        }
        const ErrorOr<FileIdentity> identity = fileSystem.QueryFileIdentity(files[i].c_str());
        if (!identity) {
            const std::error_code& reason = identity.Error();
            return made + ", and the system gives no identity for " + name + " in " + here +
                   (reason ? " (" + SystemErrorText(reason) + ")" : std::string()) +
                   ", so it cannot tell whether it is that file";
        }
        if (*identity != origin.files[i]) {
            return made + ", and " + name + " in " + here + " is another file than it was then (" +
                   IdentityText(origin.files[i]) + " then, " + IdentityText(*identity) +
                   " now): a remount or a copy can cause it";
        }
    }
    return {};
}

// The index and data files a restore writes, opened for writing before anything is written; the
// loose files are found openable then and opened again one at a time as their part is copied, so
// a restore of many holds few. Opening for writing without creating changes no byte, so a dry run
// opens them too.
struct RestoreTargets {
    std::wstring indexPath;
    std::wstring dataPath;
    std::unique_ptr<CAbstractFile> indexFile;
    std::unique_ptr<CAbstractFile> dataFile;
};

Expected<RestoreTargets> OpenTargets(CFileSystem& fileSystem, const BackupDescription& description,
                                     const CDataArchive& archive, const std::vector<std::uint32_t>& gone) {
    for (const BackupPartInfo& part : description.parts) {
        const auto number = static_cast<std::uint32_t>(part.target);
        if (part.kind != BackupPartKind::LooseFile || IsGone(gone, number)) {
            continue;
        }
        if (const auto opened = OpenLooseFileForWriting(fileSystem, archive.GetResourceDirectory(), number);
            !opened) {
            return ToolError{LoosePath(CSetFolder(fileSystem, archive.GetResourceDirectory()), number),
                             "cannot be opened for writing", opened.Error()};
        }
    }
    RestoreTargets targets;
    targets.indexPath = archive.GetIndexPath();
    targets.dataPath = archive.GetDataPath();
    for (auto [path, file] : {std::pair{&targets.indexPath, &targets.indexFile},
                              std::pair{&targets.dataPath, &targets.dataFile}}) {
        ErrorOr<std::unique_ptr<CAbstractFile>> opened = fileSystem.OpenFile(path->c_str(), FILE_MODE_WRITE);
        if (!opened) {
            return ToolError{*path, "cannot be opened for writing", opened.Error()};
        }
        *file = std::move(*opened);
    }
    return targets;
}

// Copies one part's bytes from the backup to `to` at `at`, and checks them against the part's
// checksum as they pass: the backup was checked whole before, so a mismatch now means it changed
// since. A whole file is then cut to the part's length.
Status CopyPart(CAbstractFile& backup, const std::wstring& backupPath, const BackupPartInfo& part,
                CAbstractFile& to, const std::wstring& toPath) {
    const bool wholeFile = part.kind != BackupPartKind::DataSlot;
    const std::int64_t at = wholeFile ? 0 : static_cast<std::int64_t>(part.target);
    if (const ErrorOr<void> moved = to.Seek64(at); !moved) {
        return ToolError{toPath, "cannot be opened for writing", moved.Error(), true};
    }
    if (const ErrorOr<void> moved = backup.Seek64(static_cast<std::int64_t>(part.offset)); !moved) {
        return ToolError{backupPath, "cannot be read", moved.Error(), true};
    }
    std::uint32_t crc = 0;
    std::optional<std::error_code> readFailure;
    std::error_code writeFailure;
    const bool copied = InPieces(
        part.length,
        [&](std::uint64_t, unsigned char* piece, std::uint32_t size) {
            const ErrorOr<std::uint32_t> read = backup.Read(piece, size);
            if (!read || *read != size) {
                readFailure = ReasonOf(read);
            }
            return !readFailure;
        },
        [&](const unsigned char* piece, std::uint32_t size) {
            crc = Crc32(piece, size, crc);
            const ErrorOr<void> written = to.Write(piece, size);
            if (!written) {
                writeFailure = written.Error();
            }
            return static_cast<bool>(written);
        });
    if (readFailure) {
        return ToolError{backupPath, "cannot be read", *readFailure, true};
    }
    if (!copied) {
        return ToolError{toPath, "a write fell short", writeFailure, true};
    }
    std::uint32_t savedCrc = 0;
    if (const ErrorOr<std::uint32_t> read = backup.Read(&savedCrc, sizeof(savedCrc));
        !read || *read != sizeof(savedCrc)) {
        return ToolError{backupPath, "cannot be read", ReasonOf(read), true};
    }
    if (savedCrc != crc) {
        return ToolError{
            backupPath, "changed while it was restored: a part's checksum does not match", {}, true};
    }
    // Some file systems write every byte but refuse the length (FAT through FUSE): said as it is.
    if (wholeFile) {
        if (const ErrorOr<void> cut = to.SetSize64(static_cast<std::int64_t>(part.length)); !cut) {
            return ToolError{
                toPath, "was written, but cannot set its length to " + GroupedNumber(part.length) + " bytes",
                cut.Error(), true};
        }
    }
    return {};
}

// Puts what the restore wrote to `file` on the disk, or says that the disk did not confirm it.
Status SyncWritten(CAbstractFile& file, const std::wstring& path) {
    if (const ErrorOr<void> synced = file.Sync(); !synced) {
        return ToolError{path, "was written, but the disk did not confirm it", synced.Error(), true};
    }
    return {};
}

// The bytes of the parts of `kind`.
std::uint64_t PartBytes(const BackupDescription& description, BackupPartKind kind) {
    std::uint64_t total = 0;
    for (const BackupPartInfo& part : description.parts) {
        total += part.kind == kind ? part.length : 0;
    }
    return total;
}

// Every saved byte goes back, what frees space before what takes it: the index and the slots (in
// place), the data file cut to its old length, the loose files that do not grow, then those that
// do. Each step writes what the backup holds, whatever the file holds now, so an interrupted
// restore is completed by running it again.
Status PutBack(CFileSystem& fileSystem, CheckedBackup& backup, const std::wstring& backupPath,
               RestoreTargets& targets, const CDataArchive& archive, const std::vector<std::uint32_t>& gone,
               CBackupProgress* progress) {
    const BackupDescription& description = backup.description;
    const auto copied = [&](const BackupPartInfo& part, CAbstractFile& to, const std::wstring& toPath) {
        Status copy = CopyPart(*backup.file, backupPath, part, to, toPath);
        if (copy && progress != nullptr) {
            progress->Advance(part.length);
        }
        return copy;
    };
    for (const BackupPartInfo& part : description.parts) {
        const bool index = part.kind == BackupPartKind::IndexFile;
        if (index || part.kind == BackupPartKind::DataSlot) {
            if (Status copy = copied(part, index ? *targets.indexFile : *targets.dataFile,
                                     index ? targets.indexPath : targets.dataPath);
                !copy) {
                return copy;
            }
        }
    }
    if (const ErrorOr<void> cut =
            targets.dataFile->SetSize64(static_cast<std::int64_t>(description.header.dataSize));
        !cut) {
        return ToolError{targets.dataPath, "cannot be cut back to its old length", cut.Error(), true};
    }
    // What is read back after the writes comes from the disk's copy then, not from what the system
    // still holds of the writes, and a restore that says it is done survives a power cut.
    if (Status synced = SyncWritten(*targets.indexFile, targets.indexPath); !synced) {
        return synced;
    }
    if (Status synced = SyncWritten(*targets.dataFile, targets.dataPath); !synced) {
        return synced;
    }
    // Listed before any loose file is written: a gone file made again keeps the name it is made under.
    const CSetFolder resources(fileSystem, archive.GetResourceDirectory());
    for (const bool growing : {false, true}) {
        for (const BackupPartInfo& part : description.parts) {
            if (part.kind != BackupPartKind::LooseFile) {
                continue;
            }
            const auto number = static_cast<std::uint32_t>(part.target);
            const std::wstring toPath = LoosePath(resources, number);
            if (IsGone(gone, number) && !growing) {
                continue; // it grows from nothing
            }
            // A gone file is made again, only where nothing has taken its name since.
            ErrorOr<std::unique_ptr<CAbstractFile>> opened =
                IsGone(gone, number)
                    ? fileSystem.OpenFile(toPath.c_str(), FILE_MODE_WRITE | FILE_MODE_CREATE | FILE_MODE_NEW)
                    : OpenLooseFileForWriting(fileSystem, archive.GetResourceDirectory(), number);
            if (!opened) {
                return ToolError{toPath, "cannot be opened for writing", opened.Error(), true};
            }
            const std::unique_ptr<CAbstractFile> looseFile = std::move(*opened);
            const ErrorOr<std::int64_t> length = looseFile->GetSize64();
            if (((length ? static_cast<std::uint64_t>(*length) : 0) < part.length) != growing) {
                continue;
            }
            if (Status copy = copied(part, *looseFile, toPath); !copy) {
                return copy;
            }
            if (Status synced = SyncWritten(*looseFile, toPath); !synced) {
                return synced;
            }
            // A file made again has a new name in its folder.
            if (!IsGone(gone, number)) {
                continue;
            }
            if (const ErrorOr<void> named = fileSystem.SyncDirectory(resources.Directory().c_str()); !named) {
                return ToolError{toPath, "was made again, but the disk did not confirm its name",
                                 named.Error(), true};
            }
        }
    }
    return {};
}

// Taken as a run takes it: a running patch holds the set, and none can start until the restore
// ends. So the bytes the restore does not write stay as the check before the writes found them,
// and the read-back after the writes covers only what it writes.
Status OpenSetToRestore(CFileSystem& fileSystem, CDataArchive& archive, const std::wstring& directory) {
    if (const ArchiveOpenResult opened = archive.Open(); !opened) {
        const ArchiveOpenFailure& failure = opened.Error();
        const bool refused = failure.status != ArchiveOpenStatus::Held && IsAccessRefusal(failure.reason);
        return Refusal(
            directory,
            "cannot be restored: " +
                ArchiveOpenError(fileSystem, directory, ArchiveAccess::ReadWrite, failure).Text() +
                (refused ? "; a restore writes the set back, so it needs the right to write it" : ""));
    }
    return {};
}

// The data file is read whole before the writes; after them, its slots are read back.
void StartProgress(CBackupProgress* progress, const BackupDescription& description,
                   const RestoreOptions& options) {
    const std::uint64_t slotBytes = PartBytes(description, BackupPartKind::DataSlot);
    const std::uint64_t bytesPutBack = PartBytes(description, BackupPartKind::IndexFile) + slotBytes +
                                       PartBytes(description, BackupPartKind::LooseFile);
    if (progress != nullptr) {
        progress->Start((description.checksums.has_value() ? description.header.dataSize : 0) +
                        (options.dryRun ? 0 : bytesPutBack + slotBytes));
    }
}

// How the set differs from the backup before the writes, beyond what its patch writes.
struct DifferencesBefore {
    std::vector<SetDifference> differences; // what --force lets pass
    std::vector<std::string> notHeld;       // what no check covers, told
};

Expected<DifferencesBefore> JudgeDifferencesBefore(const std::vector<SetDifference>& before,
                                                   const std::wstring& backupPath,
                                                   const RestoreOptions& options) {
    DifferencesBefore judged;
    for (const SetDifference& difference : before) {
        if (difference.fatal) {
            return Refusal(backupPath, "does not belong to this archive: " + difference.text);
        }
        if (difference.notHeld) {
            judged.notHeld.push_back(difference.text);
        } else {
            judged.differences.push_back(difference);
        }
    }
    if (!judged.differences.empty() && !options.force) {
        return Refusal(backupPath, "does not belong to this archive as it is now: " +
                                       DifferencesText(judged.differences) +
                                       ", where its patch never writes: something else changed the set since "
                                       "the backup was made; give --force to restore it all the same");
    }
    return judged;
}

// A saved loose file gone from the set is put back only with --force, and only into its folder.
Status CheckGoneLooseFiles(const std::vector<std::uint32_t>& gone, const CDataArchive& archive,
                           const std::wstring& directory, const std::wstring& backupPath,
                           const RestoreOptions& options) {
    if (gone.empty()) {
        return {};
    }
    const std::string named =
        LooseFileDisplayName(gone.front()) +
        (gone.size() > 1 ? " (and " + Counted(gone.size() - 1, "more loose file", "more loose files") + ")"
                         : std::string());
    if (!options.force) {
        return Refusal(backupPath,
                       "holds " + named + " whole, which is gone from the set; give --force to put it back");
    }
    // A loose file is made again in its folder; the folder itself is the user's to make.
    if (KindOfPath(archive.FileSystem(), archive.GetResourceDirectory(), directory).kind !=
        FileKind::Directory) {
        return Refusal(backupPath,
                       "holds " + named + " whole, and the folder " +
                           ToUtf8(ARCHIVE_RESOURCE_DIRECTORY_NAME) +
                           " that held it is gone: make that folder again and run the restore again");
    }
    return {};
}

// What the restore puts back and what it let pass, as far as it is known before the first write.
RestoreResult ResultBeforeTheWrites(const BackupDescription& description, const CDataArchive& archive,
                                    std::string identityChange, DifferencesBefore& judged,
                                    const std::vector<std::uint32_t>& gone) {
    RestoreResult result;
    result.backup = description;
    result.dataSizeBefore = static_cast<std::uint64_t>(archive.GetDataSize());
    if (description.checksums.has_value()) {
        result.identityNote = std::move(identityChange);
    } else {
        result.forcedPast = std::move(identityChange);
    }
    for (const SetDifference& difference : judged.differences) {
        result.forcedDifferences.push_back(difference.text);
    }
    result.notHeld = std::move(judged.notHeld);
    for (const std::uint32_t number : gone) {
        result.putBackGone.push_back(LooseFileDisplayName(number));
    }
    return result;
}

// Read back what was written: it must now be as when the backup was made, but where --force let
// a difference pass, which stays as it was.
Status ReadBack(CFileSystem& fileSystem, CheckedBackup& backup, const std::wstring& backupPath,
                const CDataArchive& archive, const std::wstring& directory,
                const std::vector<SetDifference>& before, CBackupProgress* progress) {
    const Expected<std::vector<SetDifference>> after =
        CompareSet(fileSystem, *backup.file, backupPath, backup.description, archive, directory,
                   SetScope::Written, progress);
    if (!after) {
        ToolError error = after.Error();
        error.incomplete = true;
        return error;
    }
    std::vector<SetDifference> unexpected;
    for (const SetDifference& difference : *after) {
        const bool forced = std::any_of(before.begin(), before.end(), [&](const SetDifference& known) {
            return known.kind == difference.kind && known.number == difference.number;
        });
        if (!forced) {
            unexpected.push_back(difference);
        }
    }
    if (!unexpected.empty()) {
        return ToolError{directory,
                         "is not as it was when the backup was made, read back after the restore: " +
                             DifferencesText(unexpected),
                         {},
                         true};
    }
    return {};
}

} // namespace

Expected<RestoreResult> RestoreBackup(CFileSystem& fileSystem, const std::wstring& backupPath,
                                      const std::wstring& directory, const RestoreOptions& options,
                                      CBackupProgress* progress) {
    Expected<CheckedBackup> backup = OpenCheckedBackup(fileSystem, backupPath);
    if (!backup) {
        return backup.Error();
    }
    const BackupDescription& description = backup->description;
    const bool summed = description.checksums.has_value();
    if (!summed && !options.force) {
        return Refusal(backupPath,
                       "is of format version " + std::to_string(description.header.version) +
                           ", which records no checksums of the archive set, so it cannot tell "
                           "whether the set changed since it was made; give --force to restore it "
                           "all the same");
    }
    CDataArchive archive(fileSystem, directory, ArchiveAccess::ReadWrite);
    if (Status opened = OpenSetToRestore(fileSystem, archive, directory); !opened) {
        return opened.Error();
    }
    const std::unique_ptr<CAbstractFile> dataFileLock =
        LockDataFile(fileSystem, archive, ArchiveAccess::ReadWrite);
    StartProgress(progress, description, options);
    const Expected<std::vector<SetDifference>> before =
        CompareSet(fileSystem, *backup->file, backupPath, description, archive, directory,
                   SetScope::Unchanged, progress);
    if (!before) {
        return before.Error();
    }
    Expected<DifferencesBefore> judged = JudgeDifferencesBefore(*before, backupPath, options);
    if (!judged) {
        return judged.Error();
    }
    if (const char* mismatch = summed ? nullptr : SampleMismatch(description, archive)) {
        return Refusal(backupPath, std::string("does not belong to this archive: ") + mismatch);
    }
    const std::vector<std::uint32_t> gone = GoneLooseFiles(description, archive, directory);
    if (Status goneChecked = CheckGoneLooseFiles(gone, archive, directory, backupPath, options);
        !goneChecked) {
        return goneChecked.Error();
    }
    Expected<RestoreTargets> targets = OpenTargets(fileSystem, description, archive, gone);
    if (!targets) {
        return targets.Error();
    }
    // The set's checksums decide whether this is the set the backup was made of; a file of another
    // identity is then only told. Without them, the identities are all that is left to go by.
    std::string identityChange = IdentityChange(description, archive, directory, gone);
    if (!identityChange.empty() && !summed && !options.force) {
        return Refusal(backupPath, identityChange + "; give --force to restore it there all the same");
    }
    if (Status room = CheckFreeSpace(fileSystem, description, archive, directory, gone); !room) {
        return room.Error();
    }
    RestoreResult result =
        ResultBeforeTheWrites(description, archive, std::move(identityChange), *judged, gone);
    if (options.dryRun) {
        return result;
    }
    if (Status putBack = PutBack(fileSystem, *backup, backupPath, *targets, archive, gone, progress);
        !putBack) {
        return putBack.Error();
    }
    if (Status readBack = ReadBack(fileSystem, *backup, backupPath, archive, directory, *before, progress);
        !readBack) {
        return readBack.Error();
    }
    result.checked = true;
    result.wholeSetChecked = summed;
    return result;
}
