#include "tools/patchtool/backup/BackupRestore.h"

#include "archive/ArchivePath.h"
#include "archive/DataArchive.h"
#include "archive/LooseResourceFile.h"
#include "tools/patchtool/backup/BackupReader.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/engines/Pieces.h"
#include "tools/patchtool/text/Utf8.h"

#include <memory>

namespace {

// The backup file, open and checked whole.
struct CheckedBackup {
    std::unique_ptr<CAbstractFile> file;
    BackupDescription description;
};

Expected<CheckedBackup> OpenCheckedBackup(CFileSystem& fileSystem, const std::wstring& backupPath) {
    CheckedBackup backup;
    backup.file = fileSystem.OpenFile(backupPath.c_str(), FILE_MODE_READ);
    if (!backup.file) {
        return SystemError(backupPath, "cannot be opened for reading");
    }
    if (!DescribeBackup(*backup.file, backup.description)) {
        return Refusal(backupPath, "is not a backup file");
    }
    if (!backup.description.intact) {
        return Refusal(backupPath, "is damaged: " + backup.description.damage);
    }
    return backup;
}

// Why the archive is not the one the backup was made of, judged by what no run of the patch
// changes; null when nothing tells it apart.
const char* ArchiveMismatch(CFileSystem& fileSystem, const BackupDescription& description,
                            const CDataArchive& archive, const std::wstring& directory) {
    const BackupHeader& header = description.header;
    std::vector<DataRange> slots;
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind == BackupPartKind::DataSlot) {
            slots.push_back({part.target, part.length});
        }
    }
    std::vector<unsigned char> index;
    std::uint32_t sampleCrc = 0;
    if (!ReadIndexFile(fileSystem, directory, index) ||
        index.size() != header.entryCount * sizeof(ArchiveEntry)) {
        return "its index file has another layout";
    }
    if (UntouchedIndexCrc(index, description.touchedEntries) != header.untouchedIndexCrc) {
        return "its index file differs in entries that the patch does not change";
    }
    if (archive.GetDataSize() < static_cast<std::int64_t>(header.dataSize)) {
        return "its data file is shorter than when the backup was made";
    }
    if (!DataSampleCrc(archive, header.dataSize, slots, sampleCrc) || sampleCrc != header.dataSampleCrc) {
        return "its data file differs in bytes that the patch does not change";
    }
    return nullptr;
}

// Why the set in `directory` may not be the one `description` was made of, or empty when every
// file the backup was made of is there itself, not a copy.
std::string OtherSetReason(const BackupDescription& description, const CDataArchive& archive,
                           const std::wstring& directory) {
    const std::string here = "'" + AbsoluteFolder(directory) + "'";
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
        OriginFiles(directory, archive.GetResourceDirectory(), looseFiles);
    const std::string made = "was made of the archive in '" + origin.folder + "'";
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Named as the user knows the file, relative to the folder.
        const std::string name = i == 0   ? ToUtf8(ARCHIVE_INDEX_FILE_NAME)
                                 : i == 1 ? ToUtf8(ARCHIVE_DATA_FILE_NAME)
                                          : "res\\" + ToUtf8(LooseFileName(looseFiles[i - 2]));
        FileIdentity identity{};
        std::error_code reason;
        if (!CallWithReason(reason, [&] { return GetFileIdentity(files[i].c_str(), identity); })) {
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
                                     const CDataArchive& archive, const std::wstring& directory) {
    for (const BackupPartInfo& part : description.parts) {
        const auto number = static_cast<std::uint32_t>(part.target);
        if (part.kind == BackupPartKind::LooseFile &&
            !OpenLooseFileForWriting(fileSystem, archive.GetResourceDirectory(), number)) {
            return SystemError(LoosePath(archive.GetResourceDirectory(), number),
                               "cannot be opened for writing");
        }
    }
    RestoreTargets targets;
    targets.indexPath = JoinPath(directory.c_str(), ARCHIVE_INDEX_FILE_NAME);
    targets.dataPath = JoinPath(directory.c_str(), ARCHIVE_DATA_FILE_NAME);
    targets.indexFile = fileSystem.OpenFile(targets.indexPath.c_str(), FILE_MODE_WRITE);
    targets.dataFile = fileSystem.OpenFile(targets.dataPath.c_str(), FILE_MODE_WRITE);
    if (!targets.indexFile || !targets.dataFile) {
        return SystemError(targets.indexFile ? targets.dataPath : targets.indexPath,
                           "cannot be opened for writing");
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
    if (!to.Seek64(at)) {
        return SystemError(toPath, "cannot be opened for writing", true);
    }
    if (!backup.Seek64(static_cast<std::int64_t>(part.offset))) {
        return SystemError(backupPath, "cannot be read", true);
    }
    std::uint32_t crc = 0;
    bool readFailed = false;
    const bool copied = InPieces(
        part.length,
        [&](std::uint64_t, unsigned char* piece, std::uint32_t size) {
            readFailed = backup.Read(piece, size) != size;
            return !readFailed;
        },
        [&](const unsigned char* piece, std::uint32_t size) {
            crc = Crc32(piece, size, crc);
            return to.Write(piece, size) == size;
        });
    if (readFailed) {
        return SystemError(backupPath, "cannot be read", true);
    }
    if (!copied) {
        return SystemError(toPath, "a write fell short", true);
    }
    std::uint32_t savedCrc = 0;
    if (backup.Read(&savedCrc, sizeof(savedCrc)) != sizeof(savedCrc)) {
        return SystemError(backupPath, "cannot be read", true);
    }
    if (savedCrc != crc) {
        return ToolError{
            backupPath, "changed while it was restored: a part's checksum does not match", {}, true};
    }
    if (wholeFile && !to.SetSize64(static_cast<std::int64_t>(part.length))) {
        return SystemError(toPath, "a write fell short", true);
    }
    return {};
}

// Every saved byte goes back, then the data file is cut to its old length. Each step writes what
// the backup holds, whatever the file holds now, so an interrupted restore is completed by running
// it again.
Status PutBack(CFileSystem& fileSystem, CheckedBackup& backup, const std::wstring& backupPath,
               RestoreTargets& targets, const CDataArchive& archive, CBackupProgress* progress) {
    const BackupDescription& description = backup.description;
    std::uint64_t total = 0;
    for (const BackupPartInfo& part : description.parts) {
        const bool written =
            part.kind != BackupPartKind::TouchedEntries && part.kind != BackupPartKind::Origin;
        total += written ? part.length : 0;
    }
    if (progress != nullptr) {
        progress->Start(total);
    }
    for (const BackupPartInfo& part : description.parts) {
        std::unique_ptr<CAbstractFile> looseFile;
        CAbstractFile* to = nullptr;
        std::wstring toPath;
        switch (part.kind) {
        case BackupPartKind::TouchedEntries:
        case BackupPartKind::Origin:
            continue;
        case BackupPartKind::IndexFile:
            to = targets.indexFile.get();
            toPath = targets.indexPath;
            break;
        case BackupPartKind::DataSlot:
            to = targets.dataFile.get();
            toPath = targets.dataPath;
            break;
        case BackupPartKind::LooseFile: {
            const auto number = static_cast<std::uint32_t>(part.target);
            toPath = LoosePath(archive.GetResourceDirectory(), number);
            looseFile = OpenLooseFileForWriting(fileSystem, archive.GetResourceDirectory(), number);
            to = looseFile.get();
            break;
        }
        }
        if (to == nullptr) {
            return SystemError(toPath, "cannot be opened for writing", true);
        }
        if (Status copied = CopyPart(*backup.file, backupPath, part, *to, toPath); !copied) {
            return copied;
        }
        if (progress != nullptr) {
            progress->Advance(part.length);
        }
    }
    if (!targets.dataFile->SetSize64(static_cast<std::int64_t>(description.header.dataSize))) {
        return SystemError(targets.dataPath, "cannot be cut back to its old length", true);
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
    // Taken as a run takes it: a running patch holds the set, and none can start meanwhile.
    CDataArchive archive(fileSystem, directory, ArchiveAccess::ReadWrite);
    std::error_code openReason;
    if (!CallWithReason(openReason, [&] { return archive.Open(); })) {
        return Refusal(directory,
                       "cannot be restored: " +
                           ArchiveOpenReason(fileSystem, directory, archive.GetOpenStatus(), openReason));
    }
    if (const char* mismatch = ArchiveMismatch(fileSystem, backup->description, archive, directory)) {
        return Refusal(backupPath, std::string("does not belong to this archive: ") + mismatch);
    }
    Expected<RestoreTargets> targets = OpenTargets(fileSystem, backup->description, archive, directory);
    if (!targets) {
        return targets.Error();
    }
    // The bytes alone cannot tell a copy of the set (another installation of the same version, the
    // folder copied before patching) from the set itself; the files' identities can.
    std::string otherSet = OtherSetReason(backup->description, archive, directory);
    if (!otherSet.empty() && !options.force) {
        return Refusal(backupPath, otherSet + "; give --force to restore it there all the same");
    }
    const auto dataSizeBefore = static_cast<std::uint64_t>(archive.GetDataSize());
    if (!options.dryRun) {
        if (Status putBack = PutBack(fileSystem, *backup, backupPath, *targets, archive, progress);
            !putBack) {
            return putBack.Error();
        }
    }
    return RestoreResult{std::move(backup->description), dataSizeBefore, std::move(otherSet)};
}
