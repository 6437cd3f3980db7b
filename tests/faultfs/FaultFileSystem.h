#pragma once

// A file system for tests that wraps the native one and its files, counts every operation and makes
// a chosen one fail, once or from then on. The code under test takes the file system it is given, so
// a test hands it this one and it runs unchanged; the shipped programs never see it.
//
// Operations are numbered from 1 in the order they are made, across every file system object and
// every file, as long as counting is on. Operation N fails as the platform would:
//   OpenFile                              null, nothing opened or changed
//   RemoveFile, MakeDirectory             a failure with no reason, nothing changed
//   MakeDirectories                       EIO, nothing made
//   MoveReplacing, MoveIfNameFree         a refusal with no reason, both names as they were
//   LinkIfNameFree                        a refusal with no reason, both names as they were
//   Read, Write                           a prefix really moves, then a failure with no reason
//   Seek*, Skip*, SeekFromEnd*            a failure with no reason, the position unchanged
//   Tell64, GetSize64                     a failure with no reason (never where the answer is 0)
//   SetSize64                             a failure with no reason, the size unchanged
//   ClaimSize64                           a failure with no reason, nothing claimed
//   TryLock, TryLockShared                a failure with no reason, no lock taken
//   MapLocked                             null, no view held
//   QueryFreeSpace, QueryVolumeType       a failure with no reason, nothing told
//   ListDirectory, MayWrite               a failure with no reason, nothing listed or allowed
//   Sync, SyncDirectory                   the platform's EIO, as a disk that failed a late write
// Look-ups of names (QueryFileStatus, QueryFileIdentity, ResolvePath, AbsolutePath) are not
// numbered, so a countdown passes them by; FailEach makes them fail: Missing with EIO, or EIO,
// nothing told.

#include "filesystem/AbstractFile.h"
#include "filesystem/FileSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class FaultOperation {
    Open,
    Remove,
    MakeDirectory,
    Read,
    Write,
    Position,
    Tell,
    Size,
    SetSize,
    Lock,
    Rename,
    Map,
    FreeSpace,
    Link,
    VolumeType,
    List,
    Access,
    Claim,
    Sync,
    SyncDirectory,
    Status,   // QueryFileStatus
    Identity, // QueryFileIdentity
    Resolve,  // ResolvePath, AbsolutePath
};

// Ways of moving without replacing that a file system may lack, as exFAT and FAT through FUSE lack
// both: the platform's own move that refuses a taken name, and hard links.
enum class MoveWay { MoveIfNameFree, HardLink };

// How much of a failing transfer still moves, as a share of its size (never all of it).
enum class ShortTransfer { Nothing, OneByte, Half, AllButOne };

enum class FaultDuration { Once, FromThenOn };

// One operation as the wrapper saw it.
struct FaultCall {
    FaultOperation operation;
    std::wstring path;     // the file's (or the operation's) path
    std::int64_t position; // transfers: where they started; positioning: the target asked for
    std::uint32_t size;    // transfers: bytes asked for
    std::uint32_t moved;   // transfers: bytes that moved
    bool failed;           // made to fail by the plan
};

// The process-wide plan and record, shared by every CFaultFileSystem and its files.
namespace faultfs {

// Forgets the record, restarts the count at 0 and removes the plan; counting stays off.
void Reset();
// Starts counting (and recording) operations.
void StartCounting();
void StopCounting();
// Makes operation `number` (counted from 1 after Reset) fail; 0 fails nothing.
void FailAt(std::uint64_t number, FaultDuration duration = FaultDuration::Once,
            ShortTransfer transfer = ShortTransfer::Nothing);

// Makes every operation of kind `operation` fail from now on, whatever its number; the kinds named
// by earlier calls go on failing.
void FailEach(FaultOperation operation, ShortTransfer transfer = ShortTransfer::Nothing);

// How many of `size` bytes a failing transfer still moves.
std::uint32_t ShortCount(std::uint32_t size, ShortTransfer transfer);

// From now on (until Reset) QueryFreeSpace tells `bytes` available, in units of `unit` bytes,
// whatever the disk holds: a short disk without filling one.
void ClaimFreeSpace(std::uint64_t bytes, std::uint32_t unit = 1);

// From now on (until Reset) the file system answers `way` as one that lacks it does: not supported,
// with the platform's reason for that (EINVAL for the move, EPERM for the link), nothing changed.
// Such a call still counts, and never counts as a fault injected.
void Lack(MoveWay way);

// From now on (until Reset) QueryVolumeType tells `type`, whatever file system holds the directory.
void ClaimVolumeType(const VolumeType& type);

std::uint64_t OperationCount();
// Operations that were made to fail since Reset.
std::uint64_t FaultsInjected();
const std::vector<FaultCall>& Calls();

} // namespace faultfs

// Opens files through the native file system and wraps each one, so that every operation of the
// file passes the plan. Holds no state of its own, like the native one.
class CFaultFileSystem : public CFileSystem {
public:
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) override;
    ErrorOr<void> RemoveFile(const wchar_t* path) override;
    ErrorOr<void> SyncDirectory(const wchar_t* directory) override;
    ErrorOr<void> MakeDirectory(const wchar_t* path) override;
    ErrorOr<void> MakeDirectories(const wchar_t* path) override;
    ErrorOr<void> MoveReplacing(const wchar_t* from, const wchar_t* to) override;
    MoveResult MoveIfNameFree(const wchar_t* from, const wchar_t* to) override;
    MoveResult LinkIfNameFree(const wchar_t* from, const wchar_t* to) override;
    ErrorOr<FreeSpace> QueryFreeSpace(const wchar_t* directory) override;
    ErrorOr<VolumeType> QueryVolumeType(const wchar_t* directory) override;
    ErrorOr<std::vector<std::wstring>> ListDirectory(const wchar_t* directory) override;
    ErrorOr<void> MayWrite(const wchar_t* path) override;
    FileStatus QueryFileStatus(const wchar_t* path, bool followLinks) override;
    ErrorOr<FileIdentity> QueryFileIdentity(const wchar_t* path) override;
    ErrorOr<std::wstring> ResolvePath(const wchar_t* path) override;
    ErrorOr<std::wstring> AbsolutePath(const wchar_t* path) override;
};

#ifdef _WIN32
constexpr wchar_t FAULT_PATH_SEPARATOR = L'\\';
#else
constexpr wchar_t FAULT_PATH_SEPARATOR = L'/';
#endif
