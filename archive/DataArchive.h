#pragma once

#include "ArchiveEntry.h"
#include "ArchiveNames.h"
#include "ArchivePath.h"
#include "EntryNumbering.h"
#include "EntryPlacement.h"
#include "ReplacementPayload.h"
#include "filesystem/AbstractFile.h"
#include "filesystem/ErrorOr.h"
#include "filesystem/FileSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

// How far opening a set came: the first check that failed, or Opened.
enum class ArchiveOpenStatus {
    NotOpened,       // the set was not tried
    IndexNotOpened,  // the index file is missing or cannot be opened with the archive's access
    IndexWrongSize,  // the index holds neither of the two layouts
    IndexUnreadable, // a read of the index failed: its size could not be told, or it could not be read in
                     // full
    Held,            // another run holds the archive set
    DataNotOpened,   // the data file is missing or cannot be opened with the archive's access
    Opened,
};

// Why Open stopped: the check that failed (never NotOpened or Opened), and the system's reason for the
// call in it that failed, taken at that call; empty when the check judged the files' contents
// (IndexWrongSize) or the system gave none.
struct ArchiveOpenFailure {
    ArchiveOpenStatus status = ArchiveOpenStatus::IndexNotOpened;
    std::error_code reason;
};
using ArchiveOpenResult = ErrorOr<void, ArchiveOpenFailure>;

// Opened for an open that succeeded, else the check that stopped it.
ArchiveOpenStatus StatusOf(const ArchiveOpenResult& opened);

// ReadWrite is how a patch run opens the set; ReadOnly lets a tool look at it without any right
// to change it, and then nothing can be replaced.
enum class ArchiveAccess { ReadWrite, ReadOnly };

// An archive set, held open for one patch run: the index file, whose records the archive keeps in
// memory as the authority for the run, and the data file that holds the entries' bytes. Destroying
// the archive closes both files; nothing is written back.
class CDataArchive {
public:
    // The set in `directory` (with the built-in names, the current directory), whose files are
    // opened through `fileSystem`: held for the archive's life, as the loose files are opened as
    // each replacement reaches them, and it must outlive the archive.
    explicit CDataArchive(CFileSystem& fileSystem, std::wstring directory = GetArchiveDirectory(),
                          ArchiveAccess access = ArchiveAccess::ReadWrite);
    CDataArchive(const CDataArchive&) = delete;
    CDataArchive& operator=(const CDataArchive&) = delete;

    // Succeeds when both files are open and the index is valid and loaded. Each of the set's names is
    // found whatever its case (OpenSetFile, FindSetName). Opened for a run, the set is locked
    // against other runs until the archive is destroyed; opened to read, it is locked against runs
    // alone; it fails as Held when a holder keeps it out.
    // The index is checked before the data file is touched, and no file is created, written or cut.
    // Called once, on a new archive.
    ArchiveOpenResult Open();

    // Installs one payload under a patch entry number: numbers inside the index replace that entry,
    // the next LOOSE_RESOURCE_COUNT numbers overwrite loose resource files, and higher ones are
    // refused. Succeeds when the whole payload was installed, else fails as Failed with the system's
    // reason for the call that failed (none for a refused target). `zeroSlack` zero bytes that lie
    // behind the payload in the caller's memory let its zero fill go out with it in one write; the
    // bytes written, and their order, are the same either way.
    ReplaceResult ReplaceEntry(std::uint32_t entryNumber, const void* payload, std::uint32_t payloadSize,
                               std::uint32_t zeroSlack = 0);
    // The same for a payload that `payload` supplies: in pieces where it goes to the end of the data
    // file, whole where it overwrites an entry's bytes or a loose file. A payload whose target is
    // refused is read through all the same. PayloadUnreadable when a read failed; the entry's
    // record and bytes are then as they were, and only the data file may have grown (as after a
    // write that falls short).
    ReplaceResult ReplaceEntry(std::uint32_t entryNumber, CReplacementPayload& payload);

    // The in-memory index as the run sees it.
    const std::vector<ArchiveEntry>& GetEntries() const { return entries; }
    // The data file's size; 0 when it cannot be told, or the archive is not open.
    std::int64_t GetDataSize() const;
    // The data file's end as a replacement at the end finds it. Fails when it cannot be told, with the
    // reason of the call that failed, or with none when the archive is not open.
    ErrorOr<std::uint64_t> FindDataEnd() {
        if (!dataFile) {
            return std::error_code();
        }
        return SeekDataEnd();
    }
    // Reads `size` bytes of the data file from `position`. Fails when they are not all there: with
    // the reason of the call that failed, or with none where the file ends before them (or the
    // archive is not open).
    ErrorOr<void> ReadData(std::uint64_t position, void* buffer, std::uint32_t size) const;
    // The file system the archive opens its files through, for code that reads the set beside it.
    CFileSystem& FileSystem() const { return fileSystem; }
    // Where the loose resource files lie; empty until Open succeeds.
    const std::wstring& GetResourceDirectory() const { return resourceDirectory; }
    // The paths Open opened the index and the data file at, in the folder's own spelling of their
    // names (FindSetName); each is set once Open has tried that file.
    const std::wstring& GetIndexPath() const { return indexPath; }
    const std::wstring& GetDataPath() const { return dataPath; }

private:
    ReplaceResult ReplaceInPlace(std::size_t index, const EntryPlacement& placement,
                                 CReplacementPayload& payload);
    ReplaceResult ReplaceAtEnd(std::size_t index, const EntryPlacement& placement,
                               CReplacementPayload& payload);
    ReplaceResult FillAndRecord(std::size_t index, std::uint32_t fill, std::uint64_t& position,
                                const ArchiveEntry& record);
    ErrorOr<void> WriteRecord(std::size_t index, const ArchiveEntry& record);
    ErrorOr<void> WriteData(const void* bytes, std::uint32_t size, std::uint64_t& position);
    ErrorOr<std::uint64_t> SeekDataEnd();

    CFileSystem& fileSystem;
    std::wstring directory;
    ArchiveAccess access;
    // Released in reverse order of declaration.
    std::unique_ptr<CAbstractFile> dataFile;
    std::unique_ptr<CAbstractFile> indexFile;
    std::vector<ArchiveEntry> entries;
    std::wstring resourceDirectory;
    std::wstring indexPath;
    std::wstring dataPath;
    // The data file's end, once the first payload that goes there has asked for it. The run holds
    // the set's lock, so only its own writes move the end, and each of them moves it here too.
    bool dataEndKnown = false;
    std::uint64_t dataEnd = 0;
};
