/*
 * Establishes what an archive folder holds and puts it into the words and JSON that the verbs
 * share. File questions go through CFileSystem, so nothing here needs an open archive except
 * LockDataFile, which takes the data path from one. ArchiveOpenError is where most of it meets:
 * from a failed open it looks the file's name up again, checks for ambiguous spellings and for
 * directories or devices, and probes the data file's lock to tell who holds the set. The lock
 * works in two halves, LockDataFile setting the mark and HeldByTool looking for it, so their lock
 * modes must stay matched. The text and JSON helpers at the end name a patch entry's target the
 * same way everywhere.
 */
#include "tools/patchtool/engines/ArchiveFacts.h"

#include "archive/ArchiveNames.h"
#include "archive/ArchivePath.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/PathNames.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"

// An empty result speaks of the open alone: a file that opens but whose size cannot be asked is
// given as 0 bytes.
std::optional<std::int64_t> ArchiveFileSize(CFileSystem& fileSystem, const std::wstring& path) {
    const std::unique_ptr<CAbstractFile> file = FileOrNull(fileSystem.OpenFile(path.c_str(), FILE_MODE_READ));
    if (!file) {
        return std::nullopt;
    }
    const ErrorOr<std::int64_t> size = file->GetSize64();
    return size ? *size : 0;
}

bool ArchiveFileExists(CFileSystem& fileSystem, const std::wstring& path) {
    return fileSystem.QueryFileStatus(path.c_str(), true).type != FileType::Missing;
}

// Starts from the default, Missing and not outside, and adds only what the system confirms. The
// kind is settled before the paths are resolved, so a failure to resolve still returns a usable
// kind.
PathKind KindOfPath(CFileSystem& fileSystem, const std::wstring& path, const std::wstring& folder) {
    PathKind kind;
    switch (fileSystem.QueryFileStatus(path.c_str(), true).type) {
    case FileType::Missing:
    // A type the file layer cannot name is left as Missing. KindText then has nothing to say of
    // it, and ArchiveOpenError falls back on the system's own reason.
    case FileType::Other:
        return kind;
    case FileType::File:
        kind.kind = FileKind::File;
        break;
    case FileType::Directory:
        kind.kind = FileKind::Directory;
        break;
    case FileType::SymbolicLink:
    case FileType::NamedPipe:
    case FileType::Device:
    case FileType::Socket:
        kind.kind = FileKind::Special;
        break;
    }
    // Both resolved the same way, so only a link on the way moves one out of the other.
    const ErrorOr<std::wstring> resolved = fileSystem.ResolvePath(path.c_str());
    // Without both resolved paths nothing can be said about where the name leads, so
    // `leadsOutside` stays false here and below.
    if (!resolved) {
        return kind;
    }
    const ErrorOr<std::wstring> resolvedFolder = fileSystem.ResolvePath(folder.c_str());
    if (!resolvedFolder) {
        return kind;
    }
    // With the folder /a/set itself a link to /b/set, /a/set/x resolves to /b/set/x and counts as
    // inside; were x a link to /c/x, it would be outside and `leadsTo` would be /c/x.
    if (!PathIsWithin(*resolvedFolder, *resolved)) {
        kind.leadsOutside = true;
        kind.leadsTo = *resolved;
    }
    return kind;
}

// Empty text means there is no complaint about the kind. It covers Missing as well as File, so a
// caller cannot conclude from it that the file exists.
std::string KindText(const PathKind& kind) {
    switch (kind.kind) {
    case FileKind::Directory:
        return "is a directory, not a file";
    case FileKind::Special:
        return "is a FIFO, a device or a socket, not a file";
    case FileKind::Missing:
    case FileKind::File:
        break;
    }
    return "";
}

std::string QuotedSetPath(const std::wstring& path) {
    return QuotedName(path);
}

std::string QuotedArchivePath(const std::wstring& directory, const wchar_t* name) {
    return QuotedSetPath(JoinPath(directory.c_str(), name));
}

bool RecordInsideDataFile(const ArchiveEntry& entry, std::uint64_t dataSize) {
    // The size is held against the room left after the offset, as a sum of offset and size could
    // wrap; the first test keeps that subtraction from going below zero. With 100 data bytes and
    // offset 90, a size of 10 fits and 11 does not. An empty entry passes whatever its offset, as
    // it points at no bytes.
    return entry.size == 0 || (entry.offset <= dataSize && entry.size <= dataSize - entry.offset);
}

// The lock belongs to the returned file object, so the caller keeps that object for as long as it
// holds the set. HeldByTool reads a refused lock on this file as patchtool's mark, so the modes
// chosen here decide what it can detect.
std::unique_ptr<CAbstractFile> LockDataFile(CFileSystem& fileSystem, const CDataArchive& archive,
                                            ArchiveAccess access) {
    const bool writes = access == ArchiveAccess::ReadWrite;
    std::unique_ptr<CAbstractFile> mark = FileOrNull(
        fileSystem.OpenFile(archive.GetDataPath().c_str(), writes ? FILE_MODE_READWRITE : FILE_MODE_READ));
    // The locks are tried, not waited for. On a refusal the opened file is closed again on return.
    if (!mark || !(writes ? mark->TryLock() : mark->TryLockShared())) {
        return nullptr;
    }
    return mark;
}

namespace {

// The data file of a held set is locked: only patchtool locks it, shared while it reads the set,
// exclusively while it restores it. A shared lock refused tells of a restore; an exclusive one
// refused, of a reader, and only a writer asks that, as only it can be kept out by a reader: asking
// opens the data file for writing. The lock taken to ask goes at once.
bool HeldByTool(CFileSystem& fileSystem, const std::wstring& directory, ArchiveAccess access) {
    const std::wstring path = FindSetName(fileSystem, directory, ARCHIVE_DATA_FILE_NAME).path;
    {
        // Gone before the exclusive lock is asked for, which its own shared one would refuse.
        const std::unique_ptr<CAbstractFile> reader =
            FileOrNull(fileSystem.OpenFile(path.c_str(), FILE_MODE_READ));
        // Only a lock that is refused answers yes. A data file that cannot be opened shows nothing
        // about a holder, so the code goes on.
        if (reader && !reader->TryLockShared()) {
            return true;
        }
    }
    // The shared lock was granted or could not be tried, and other readers would not have kept
    // this one out, so a reader has nothing more to ask.
    if (access != ArchiveAccess::ReadWrite) {
        return false;
    }
    const std::unique_ptr<CAbstractFile> writer =
        FileOrNull(fileSystem.OpenFile(path.c_str(), FILE_MODE_READWRITE));
    // With the shared lock granted above, a refusal here points to a holder that shares the file,
    // a reader. When the file cannot be opened for writing the answer is no, and the message then
    // speaks of another program.
    return writer && !writer->TryLock();
}

// "'data1.rkv' and 'Data1.RKV'": the names that each could be the set's file.
std::string VariantsText(const std::wstring& directory, const std::vector<std::wstring>& variants) {
    std::string text;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // The last name is joined by "and", the ones between by commas: for three names i = 0 adds
        // nothing, i = 1 adds a comma and i = 2 adds "and". With two names, i = 1 is already the
        // last.
        text += i == 0 ? "" : i + 1 == variants.size() ? " and " : ", ";
        text += QuotedArchivePath(directory, variants[i].c_str());
    }
    return text;
}

} // namespace

std::optional<ToolError> AmbiguousName(CFileSystem& fileSystem, const std::wstring& directory,
                                       const wchar_t* name) {
    // The folder is searched anew, so the answer describes it as it is now and not as it was when
    // an open failed.
    const FoundName found = FindSetName(fileSystem, directory, name);
    if (found.match != NameMatch::Ambiguous) {
        return std::nullopt;
    }
    return Refusal(found.path, "is missing, and " + VariantsText(directory, found.variants) +
                                   " differ from its name in case alone, so none of them is taken for it");
}

ToolError ArchiveOpenError(CFileSystem& fileSystem, const std::wstring& directory, ArchiveAccess access,
                           const ArchiveOpenFailure& failure) {
    const std::error_code& reason = failure.reason;
    // A name held by a directory or the like is named as such; else the system's reason stands.
    const auto openFailure = [&](const wchar_t* name) {
        // Ambiguity is asked about first: the exact name is missing in that case, so the kind
        // check below would find nothing to say and the user would get a bare system error without
        // the competing names.
        if (std::optional<ToolError> ambiguous = AmbiguousName(fileSystem, directory, name)) {
            return *ambiguous;
        }
        const std::wstring path = FindSetName(fileSystem, directory, name).path;
        const std::string notAFile = KindText(KindOfPath(fileSystem, path, directory));
        return notAFile.empty() ? Cannot("open", path, reason, {}) : Refusal(path, notAFile);
    };
    // Messages get the path that the lookup settled on, which may differ in case from the
    // constant's spelling.
    const auto found = [&](const wchar_t* name) { return FindSetName(fileSystem, directory, name).path; };
    switch (failure.status) {
    // Neither status names a failed step, so both leave the switch for the general refusal at the
    // end, which names no file.
    case ArchiveOpenStatus::NotOpened:
    case ArchiveOpenStatus::Opened:
        break;
    case ArchiveOpenStatus::IndexNotOpened:
        return openFailure(ARCHIVE_INDEX_FILE_NAME);
    case ArchiveOpenStatus::IndexWrongSize: {
        // The size is read again for the message, as the failure carries only a status and a
        // reason. If the index no longer opens, the text says just that the size is wrong.
        const std::optional<std::int64_t> size = ArchiveFileSize(fileSystem, found(ARCHIVE_INDEX_FILE_NAME));
        // Both accepted lengths are worked out from the entry counts and the record size, so the
        // message follows those constants when they change.
        return Refusal(found(ARCHIVE_INDEX_FILE_NAME),
                       (size ? "is " + GroupedNumber(static_cast<std::uint64_t>(*size)) + " bytes long"
                             : std::string("has the wrong size")) +
                           "; an index is " +
                           GroupedNumber(ARCHIVE_SHORT_ENTRY_COUNT * sizeof(ArchiveEntry)) + " bytes (" +
                           std::to_string(ARCHIVE_SHORT_ENTRY_COUNT) + " entries) or " +
                           GroupedNumber(ARCHIVE_LONG_ENTRY_COUNT * sizeof(ArchiveEntry)) + " bytes (" +
                           std::to_string(ARCHIVE_LONG_ENTRY_COUNT) + " entries)");
    }
    case ArchiveOpenStatus::IndexUnreadable:
        // "in full" follows the file's name, so the whole sentence is the message.
        return ToolError{
            {}, "cannot read " + QuotedSetPath(found(ARCHIVE_INDEX_FILE_NAME)) + " in full", reason};
    // The index's lock was refused, which tells that the set is held but not by whom. The data
    // file's lock is probed now to choose between the two texts, so the answer holds for this
    // moment only.
    case ArchiveOpenStatus::Held:
        return Refusal(
            found(ARCHIVE_DATA_FILE_NAME),
            HeldByTool(fileSystem, directory, access)
                ? "is held by patchtool, which plans, backs up or restores it now: let it finish first"
                : "is held by another program, a patch that is running perhaps: let it finish first");
    case ArchiveOpenStatus::DataNotOpened:
        return openFailure(ARCHIVE_DATA_FILE_NAME);
    }
    // Reached only for a status that tells of no particular failure; the empty path keeps the
    // message from blaming a file.
    return Refusal({}, "the archive set was not opened");
}

std::string LooseFileDisplayName(std::uint32_t resourceNumber) {
    // The backslash is fixed on every platform because this is a name for messages. Code that
    // needs a path to join or open uses LooseFilePath.
    return "res\\" + ToUtf8(LooseFileName(resourceNumber));
}

std::string TargetText(const EntryTarget& target) {
    std::string text;
    AppendTargetText(text, target);
    return text;
}

// Adds to the caller's string instead of returning a new one, which spares a temporary where many
// lines are built. TargetText is a wrapper around it, so the two cannot drift apart.
void AppendTargetText(std::string& line, const EntryTarget& target) {
    switch (target.kind) {
    case EntryTargetKind::IndexEntry:
        line += "archive entry ";
        line += CNumberText::Plain(target.number).Text();
        return;
    case EntryTargetKind::LooseFile:
        line += "loose file ";
        line += LooseFileDisplayName(target.number);
        return;
    // Leaves the switch so that the text after it serves Refused and any value outside the
    // enumeration alike.
    case EntryTargetKind::Refused:
        break;
    }
    line += "refused";
}

std::string LooseFilePath(std::uint32_t resourceNumber) {
    return ToUtf8(JoinNativePath(ARCHIVE_RESOURCE_DIRECTORY_NAME, LooseFileName(resourceNumber)));
}

// The three keys are written whether or not there is a number, so readers of the JSON meet the
// same fields in every target and test for null, not for absence.
void WriteLooseFileJson(const std::optional<std::uint32_t>& resourceNumber, CJsonWriter& json) {
    json.Key("resource");
    resourceNumber ? json.Number(std::uint64_t{*resourceNumber}) : json.Null();
    json.Key("name");
    resourceNumber ? json.String(LooseFileDisplayName(*resourceNumber)) : json.Null();
    json.Key("path");
    resourceNumber ? json.String(LooseFilePath(*resourceNumber)) : json.Null();
}

void WriteTargetJson(const EntryTarget& target, CJsonWriter& json) {
    json.BeginObject();
    const char* kind = target.kind == EntryTargetKind::IndexEntry  ? "archiveEntry"
                       : target.kind == EntryTargetKind::LooseFile ? "looseFile"
                                                                   : "refused";
    json.Field("kind", kind);
    json.Field("text", TargetText(target));
    json.Key("index");
    // At most one of the two groups is filled. Archive entry 12 gives index 12 with resource, name
    // and path null; a loose file gives the reverse; a refused target leaves all four null.
    target.kind == EntryTargetKind::IndexEntry ? json.Number(std::uint64_t{target.number}) : json.Null();
    WriteLooseFileJson(target.kind == EntryTargetKind::LooseFile ? std::optional<std::uint32_t>(target.number)
                                                                 : std::nullopt,
                       json);
    json.EndObject();
}
