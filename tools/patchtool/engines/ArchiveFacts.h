#pragma once

#include "archive/ArchiveEntry.h"
#include "archive/DataArchive.h"
#include "archive/EntryNumbering.h"
#include "filesystem/FileSystem.h"
#include "tools/patchtool/commandline/ToolResult.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

// Facts about an archive set that more than one verb states.

// Why the archive set in `directory` did not open, for an archive opened with `access` whose Open
// failed with `failure`: names the file, and gives the system's reason where the system refused the
// call. A name that several of the folder's names match in all but case is named with them.
ToolError ArchiveOpenError(CFileSystem& fileSystem, const std::wstring& directory, ArchiveAccess access,
                           const ArchiveOpenFailure& failure);

// The refusal of `name` in `directory` when the folder lacks it and holds two or more names that
// differ from it in case alone (FindSetName); none when the name is found or simply missing.
std::optional<ToolError> AmbiguousName(CFileSystem& fileSystem, const std::wstring& directory,
                                       const wchar_t* name);

// patchtool marks the archive sets it holds: besides the index's lock, which every run takes, it
// locks the data file, which a patch run never locks. A held set whose data file is locked as well
// is so held by patchtool.
struct ArchiveHeldByTool {
    std::unique_ptr<CDataArchive> archive;       // open, so holding the set against runs
    std::unique_ptr<CAbstractFile> dataFileLock; // the data file, locked; null when it could not be
};

// The mark for the set that `archive` holds open with `access`: its data file locked shared for a
// reader, exclusively for a writer, opened with no more access than the archive's. Null when the
// data file cannot be opened or locked so. The mark only names the holder to others, so none is no
// failure.
std::unique_ptr<CAbstractFile> LockDataFile(CFileSystem& fileSystem, const CDataArchive& archive,
                                            ArchiveAccess access);

// The data file, `dataSize` bytes long, holds all the bytes that `entry` points at.
bool RecordInsideDataFile(const ArchiveEntry& entry, std::uint64_t dataSize);

// The size of the file at `path`, through the file layer; none when it cannot be opened.
std::optional<std::int64_t> ArchiveFileSize(CFileSystem& fileSystem, const std::wstring& path);

// Whether something has the name `path`, whether or not it can be opened.
bool ArchiveFileExists(CFileSystem& fileSystem, const std::wstring& path);

enum class FileKind {
    Missing,
    File,
    Directory,
    Special, // a FIFO, a device or a socket
};

// What a path of the archive set names, its symbolic links followed.
struct PathKind {
    FileKind kind = FileKind::Missing;
    // A symbolic link on the way leads out of the archive folder: writes land elsewhere.
    bool leadsOutside = false;
    std::wstring leadsTo; // where, when it leads outside
};

// What `path`, inside the archive folder `folder`, names. Asks the system about the names only.
PathKind KindOfPath(CFileSystem& fileSystem, const std::wstring& path, const std::wstring& folder);

// "is a directory, not a file" and the like, for what is not a regular file; empty for a file.
std::string KindText(const PathKind& kind);

// `path` as messages show it, quoted.
std::string QuotedSetPath(const std::wstring& path);
// `name` in `directory` as messages show it, quoted.
std::string QuotedArchivePath(const std::wstring& directory, const wchar_t* name);

// "res\D00042.bin": how messages name a loose file, as the archive set names it.
std::string LooseFileDisplayName(std::uint32_t resourceNumber);
// The same file relative to the archive's folder as a path of this platform: "res/D00042.bin" on
// Linux, so that a script joins it to the folder.
std::string LooseFilePath(std::uint32_t resourceNumber);

// What a patch entry number reaches, as every verb names it: "archive entry 12", "loose file
// res\D00000.bin" or "refused".
std::string TargetText(const EntryTarget& target);
// The same text, put at the end of `line`.
void AppendTargetText(std::string& line, const EntryTarget& target);

class CJsonWriter;

// The JSON fields "resource", "name" and "path" of a loose file, or null for each when `resourceNumber`
// is none, for the object that the caller has begun.
void WriteLooseFileJson(const std::optional<std::uint32_t>& resourceNumber, CJsonWriter& json);
// The "target" object of a record: its kind, its text as TargetText gives it, the archive entry's
// index and the loose file's fields, null where they do not apply.
void WriteTargetJson(const EntryTarget& target, CJsonWriter& json);
