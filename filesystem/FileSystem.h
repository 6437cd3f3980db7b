#pragma once

// Whoever opens a file owns it and so needs its whole type: the file comes with the file system.
#include "AbstractFile.h"
#include "ErrorOr.h"
#include "FileIdentity.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Open flags. The low two bits choose the access; 3 there is invalid.
constexpr std::uint32_t FILE_MODE_READ = 0;
constexpr std::uint32_t FILE_MODE_WRITE = 1;
constexpr std::uint32_t FILE_MODE_READWRITE = 2;
constexpr std::uint32_t FILE_MODE_ACCESS_MASK = 3;
// A missing file is created; an existing one is cut to length 0 unless FILE_MODE_KEEP is given too.
constexpr std::uint32_t FILE_MODE_CREATE = 0x1000;
// With FILE_MODE_CREATE: an existing file keeps its content. Alone it has no effect.
constexpr std::uint32_t FILE_MODE_KEEP = 0x2000;
// With FILE_MODE_CREATE: only a new file is made. The open fails when anything already has the name
// (a file, a directory, a symbolic link even when it leads nowhere), and leaves that as it was, so a
// name planted by someone else in a shared folder never receives the file. Alone it has no effect.
constexpr std::uint32_t FILE_MODE_NEW = 0x4000;
// With FILE_MODE_CREATE: a file that the open creates is a program its users may run (POSIX: mode
// 0777 less the umask, where other files get 0666 less the umask). Without effect on Windows, where
// the name tells a program, and on a file that exists.
constexpr std::uint32_t FILE_MODE_EXECUTABLE = 0x8000;

// The room left on a file system.
struct FreeSpace {
    std::uint64_t available; // bytes the caller could still write there
    std::uint32_t unit;      // files take space in whole multiples of this many bytes (at least 1)
};

// Why a move that must not replace anything did not happen; both names are then as they were.
struct MoveFailure {
    // The file system has no such move; otherwise the move was refused: a taken name, or any other
    // failure.
    bool notSupported = false;
    std::error_code reason; // the platform's reason, when it gave one
};
using MoveResult = ErrorOr<void, MoveFailure>;

// What a volume's file system lets one file grow to, as far as its type tells.
enum class VolumeFileLimit {
    Below4GiB, // FAT: no file reaches 4 GiB
    None,      // a type known to hold files far beyond any archive (ext4, tmpfs, NTFS, exFAT, ...)
    Unknown,   // a type this system does not know, or one that passes its files on (FUSE)
};

// The type of the file system that holds a directory.
struct VolumeType {
    std::string name; // as the platform names it ("ext4", "vfat", "FAT32", "NTFS"); empty if unnamed
    VolumeFileLimit fileLimit = VolumeFileLimit::Unknown;
};

// What a name in the directory tree holds.
enum class FileType {
    Missing, // nothing, or nothing that the platform would show (the reason is in the status)
    File,    // a regular file
    Directory,
    SymbolicLink, // only when links are not followed
    NamedPipe,
    Device, // a block or character device
    Socket,
    Other,
};

// What a name holds, as the directory tree tells without opening it.
struct FileStatus {
    FileType type = FileType::Missing;
    std::uint64_t size = 0; // a regular file's length in bytes; 0 for anything else
    // Why the name could not be looked at: the platform's reason for Missing (no such file, no
    // right to look, a loop of links), or, for a file, why its length is unknown. Empty otherwise.
    std::error_code error;
};

// The file an open gave, or null where it failed and the caller has no use for the reason.
inline std::unique_ptr<CAbstractFile> FileOrNull(ErrorOr<std::unique_ptr<CAbstractFile>> opened) {
    return opened ? std::move(*opened) : nullptr;
}

// Opens files by path and manages names in a directory tree. Paths are zero-terminated wide
// strings that reach the platform character for character; the system joins the components of the
// paths it builds with NATIVE_PATH_SEPARATOR. A relative path resolves against the current
// directory.
// Implementations hold no state, and a file they opened may outlive them.
class CFileSystem {
public:
    CFileSystem() = default;
    CFileSystem(const CFileSystem&) = delete;
    CFileSystem& operator=(const CFileSystem&) = delete;
    virtual ~CFileSystem() = default;

    // A new file, the caller's, positioned at its start (never null); otherwise the reason:
    // invalid_argument for a null path or 3 in the access bits, the platform's for what it refuses
    // (a missing file without FILE_MODE_CREATE, no access, a sharing conflict), and none for a name
    // that holds no regular file (POSIX opens nothing else, though the platform finds no fault).
    // Nothing is then created, cut or left open.
    virtual ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) = 0;
    // Deletes the file; on a refusal the platform's reason (invalid_argument for a null path), the
    // file left as it was.
    virtual ErrorOr<void> RemoveFile(const wchar_t* path) = 0;
    // Puts the names in the directory `directory` (the current one for an empty path) on the disk
    // before it returns, so that a file created, renamed or removed there keeps its new name after
    // a power cut; the files' own bytes need CAbstractFile::Sync. The platform's reason when it does
    // not confirm it, invalid_argument for a null path.
    virtual ErrorOr<void> SyncDirectory(const wchar_t* directory) = 0;
    // Success when the directory was created or the name already exists, whatever it names; the
    // platform's reason otherwise (a missing parent among them: only the last component is
    // created), nothing made.
    virtual ErrorOr<void> MakeDirectory(const wchar_t* path) = 0;
    // Creates the directory `path` and every missing one on the way to it. Nothing when it is a
    // directory already; the platform's reason when a name on the way is something else or cannot
    // be made, and then the directories made before it stay.
    virtual ErrorOr<void> MakeDirectories(const wchar_t* path) = 0;
    // Gives the file named `from` the name `to`, on the same volume, in one step. Without `replace`
    // it fails when anything has the name `to` at the moment of the move, however late it appeared
    // (RenameWithoutReplacing); with it, a file there is replaced (a symbolic link itself, never what
    // it leads to). Success when the file has its new name and the old one is gone; the reason of a
    // refusal otherwise (invalid_argument for a null path), both names as they were.
    ErrorOr<void> RenameFile(const wchar_t* from, const wchar_t* to, bool replace);

    // RenameFile without replacing, in the first way the file system offers: its own move that
    // refuses a taken name; else a hard link made only where no name is, then the old name removed;
    // else a claim: an empty file created only where no name is and marked as this process's, then
    // the file renamed over that claim. A claim that a killed process left behind is recognised by
    // RemoveAbandonedClaim. Not supported when the file system allows none of the three (with the
    // platform's reason of the last way tried), and then both names are as they were.
    MoveResult RenameWithoutReplacing(const wchar_t* from, const wchar_t* to);

    // Removes the file at `path` when it is a claim that RenameWithoutReplacing made for a process
    // that is gone (killed between claiming the name and moving its file there), and gives that
    // process's number; anything else at the name, a claim of a running process among them, is left
    // alone and gives nothing.
    std::optional<std::uint32_t> RemoveAbandonedClaim(const wchar_t* path);

    // The ways of moving that RenameFile is made of, each in one step of the platform.
    // Replaces whatever file has the name `to` (a symbolic link itself); the platform's reason on a
    // refusal.
    virtual ErrorOr<void> MoveReplacing(const wchar_t* from, const wchar_t* to) = 0;
    // The platform's own move that fails when the name `to` is taken.
    virtual MoveResult MoveIfNameFree(const wchar_t* from, const wchar_t* to) = 0;
    // A hard link at `to`, made only where no name is, then the name `from` removed.
    virtual MoveResult LinkIfNameFree(const wchar_t* from, const wchar_t* to) = 0;
    // The room left to the caller (quotas and blocks kept back for others counted out) on the file
    // system that holds the directory `directory` (the current one for an empty path); the
    // platform's reason when it cannot tell, invalid_argument for a null path.
    virtual ErrorOr<FreeSpace> QueryFreeSpace(const wchar_t* directory) = 0;
    // The type of the file system that holds `path`, a file or a directory (the current directory
    // for an empty path); the platform's reason when it cannot tell, invalid_argument for a null path.
    virtual ErrorOr<VolumeType> QueryVolumeType(const wchar_t* path) = 0;
    // Every name in the directory `directory` (the current one for an empty path), "." and ".." left
    // out, in no set order; the platform's reason when the directory cannot be read,
    // invalid_argument for a null path. A listing that succeeds leaves the last system error as it
    // was, so a caller can list after a failed open and still give the open's reason.
    virtual ErrorOr<std::vector<std::wstring>> ListDirectory(const wchar_t* directory) = 0;
    // Success when the existing file at `path` may be opened for writing by this process; the
    // platform's reason otherwise. Nothing is opened for writing to find out, so a file that a lower
    // layer of an overlay file system holds is not copied up.
    virtual ErrorOr<void> MayWrite(const wchar_t* path) = 0;

    // What `path` names, its symbolic links followed unless `followLinks` is false (a link itself
    // is then a SymbolicLink, even one that leads nowhere). A null path is Missing with the
    // reason invalid_argument.
    virtual FileStatus QueryFileStatus(const wchar_t* path, bool followLinks) = 0;
    // The identity of the file or directory at `path`, following links; the platform's reason when
    // it does not exist or the platform cannot tell.
    virtual ErrorOr<FileIdentity> QueryFileIdentity(const wchar_t* path) = 0;
    // The absolute path of what `path` names, every link on the way followed and no "." or ".."
    // left: the one name of the file however it is reached. The whole path must exist; otherwise
    // the platform's reason.
    virtual ErrorOr<std::wstring> ResolvePath(const wchar_t* path) = 0;
    // `path` joined to the current directory when it is relative, as it is otherwise; no link is
    // followed and nothing need exist (Windows takes out "." and ".." as it joins, POSIX leaves
    // them). The platform's reason when the current directory cannot be told.
    virtual ErrorOr<std::wstring> AbsolutePath(const wchar_t* path) = 0;
};
