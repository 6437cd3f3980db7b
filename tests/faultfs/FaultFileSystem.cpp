#include "FaultFileSystem.h"

// The wrapped file system is the real one of the platform.
#include "NativeFileSystem.h"

#include "filesystem/SystemError.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

static_assert(FAULT_PATH_SEPARATOR == NATIVE_PATH_SEPARATOR, "the wrapper builds paths as the platform does");

namespace {

struct FaultState {
    bool counting = false;
    std::uint64_t count = 0;
    std::uint64_t failAt = 0;
    FaultDuration duration = FaultDuration::Once;
    ShortTransfer transfer = ShortTransfer::Nothing;
    std::uint32_t failEach = 0; // one bit for each kind of operation that fails every time
    std::uint64_t injected = 0;
    std::vector<FaultCall> calls;
    std::optional<FreeSpace> claimedSpace;
    std::uint32_t lacked = 0; // one bit for each MoveWay the file system lacks
    std::optional<VolumeType> claimedType;
};

std::uint32_t Bit(FaultOperation operation) {
    return std::uint32_t{1} << static_cast<unsigned>(operation);
}

FaultState& State() {
    static FaultState state;
    return state;
}

// Counts one operation; true when the plan makes it fail. An operation whose failure would change
// nothing (a transfer of 0 bytes, a query whose true answer is 0, a move or an open that the
// platform refuses anyway) passes `canFail` false and never counts as a fault injected.
bool NextFails(FaultOperation operation, bool canFail = true) {
    FaultState& state = State();
    if (!state.counting) {
        return false;
    }
    ++state.count;
    const bool numbered =
        state.failAt != 0 && (state.count == state.failAt ||
                              (state.duration == FaultDuration::FromThenOn && state.count > state.failAt));
    const bool fails = canFail && (numbered || (state.failEach & Bit(operation)) != 0);
    if (fails) {
        ++state.injected;
    }
    return fails;
}

// A look-up of a name takes no number, so that the countdowns over a verb keep theirs; only
// FailEach makes it fail.
bool LookupFails(FaultOperation operation) {
    FaultState& state = State();
    const bool fails = state.counting && (state.failEach & Bit(operation)) != 0;
    if (fails) {
        ++state.injected;
    }
    return fails;
}

std::error_code InjectedError() {
    return std::make_error_code(std::errc::io_error);
}

// `error` in the form the platform gives it (on Windows its own code), as the callers received it
// when it travelled as the last system error: their messages keep the platform's words.
std::error_code AsPlatformGives(std::errc error) {
    SetLastSystemError(std::make_error_code(error));
    return LastSystemError();
}

void Record(FaultOperation operation, const std::wstring& path, std::int64_t position, std::uint32_t size,
            std::uint32_t moved, bool failed) {
    FaultState& state = State();
    if (state.counting) {
        state.calls.push_back(FaultCall{operation, path, position, size, moved, failed});
    }
}

std::uint32_t KeptOf(std::uint32_t size) {
    return faultfs::ShortCount(size, State().transfer);
}

// A result that the wrapper looked at to record it, handed on with the duty to look at a failure
// again the caller's, so that a caller who drops one is still caught.
template <typename T, typename E> ErrorOr<T, E> Handed(ErrorOr<T, E>&& result) {
    if (!result) {
        return result.Error();
    }
    return std::move(result);
}

} // namespace

std::uint32_t faultfs::ShortCount(std::uint32_t size, ShortTransfer transfer) {
    if (size == 0) {
        return 0;
    }
    switch (transfer) {
    case ShortTransfer::Nothing:
        return 0;
    case ShortTransfer::OneByte:
        return std::min<std::uint32_t>(1, size - 1);
    case ShortTransfer::Half:
        return size / 2;
    case ShortTransfer::AllButOne:
        return size - 1;
    }
    return 0;
}

namespace {

// Every operation passes the plan first; the wrapped file answers only those that do not fail. An
// operation that the plan fails gives no reason, as the platform gave none (a sync excepted). The
// wrapper's own look-ups (where a transfer starts) are not counted, and cannot fail.
class CFaultFile final : public CAbstractFile64 {
public:
    CFaultFile(std::unique_ptr<CAbstractFile> wrapped, std::wstring filePath)
        : inner(std::move(wrapped)), path(std::move(filePath)) {}

    // Reads in full first: a read that would have fallen short of the kept part anyway (at the end
    // of the file) is no fault. A failing one then gives back what it read beyond the kept part.
    ErrorOr<std::uint32_t> Read(void* buffer, std::uint32_t size) override {
        const std::int64_t at = Position();
        ErrorOr<std::uint32_t> read = size == 0 ? ErrorOr<std::uint32_t>(0u) : inner->Read(buffer, size);
        const std::uint32_t kept = KeptOf(size);
        const bool fails = NextFails(FaultOperation::Read, !read || *read > kept);
        if (fails) {
            MoveBack(at + kept);
        }
        const std::uint32_t moved = fails ? kept : (read ? *read : 0);
        Record(FaultOperation::Read, path, at, size, moved, fails);
        if (fails) {
            return std::error_code();
        }
        return Handed(std::move(read));
    }

    ErrorOr<void> Write(const void* buffer, std::uint32_t size) override {
        const bool fails = NextFails(FaultOperation::Write, size != 0);
        const std::int64_t at = Position();
        const std::uint32_t asked = fails ? KeptOf(size) : size;
        ErrorOr<void> written = asked == 0 ? ErrorOr<void>() : inner->Write(buffer, asked);
        const std::uint32_t moved = written ? asked : static_cast<std::uint32_t>(Position() - at);
        Record(FaultOperation::Write, path, at, size, moved, fails);
        if (fails && written) {
            return std::error_code();
        }
        return Handed(std::move(written));
    }

    ErrorOr<void> Seek64(std::int64_t position) override {
        return Move(position, [&] { return inner->Seek64(position); });
    }

    ErrorOr<void> Skip64(std::int64_t distance) override {
        return Move(Position() + distance, [&] { return inner->Skip64(distance); });
    }

    ErrorOr<void> SeekFromEnd64(std::int64_t distance) override {
        const ErrorOr<std::int64_t> size = inner->GetSize64();
        return Move((size ? *size : 0) - distance, [&] { return inner->SeekFromEnd64(distance); });
    }

    ErrorOr<std::int64_t> Tell64() override { return Told(FaultOperation::Tell, inner->Tell64()); }

    ErrorOr<std::int64_t> GetSize64() override { return Told(FaultOperation::Size, inner->GetSize64()); }

    ErrorOr<void> SetSize64(std::int64_t size) override {
        return Change(FaultOperation::SetSize, size, 0, [&] { return inner->SetSize64(size); });
    }

    ErrorOr<void> ClaimSize64(std::int64_t size) override {
        return Change(FaultOperation::Claim, size, 0, [&] { return inner->ClaimSize64(size); });
    }

    // A sync that the plan fails says what a disk says that failed a write it had taken. One that it
    // lets pass writes nothing back: what the tests judge is its place among the calls and its
    // failure, and a countdown that waited on the disk at each of its runs would take minutes. The
    // native layer's own tests sync for real.
    ErrorOr<void> Sync() override {
        const bool fails = NextFails(FaultOperation::Sync);
        Record(FaultOperation::Sync, path, 0, 0, fails ? 0 : 1, fails);
        if (fails) {
            return AsPlatformGives(std::errc::io_error);
        }
        return {};
    }

    ErrorOr<void> TryLock() override {
        return Change(FaultOperation::Lock, 0, 0, [&] { return inner->TryLock(); });
    }

    ErrorOr<void> TryLockShared() override {
        return Change(FaultOperation::Lock, 0, 1, [&] { return inner->TryLockShared(); });
    }

    // Maps first: a view that the platform refuses anyway is no fault. A failing one is released.
    std::unique_ptr<CLockedView> MapLocked(std::int64_t position, std::uint32_t size) override {
        std::unique_ptr<CLockedView> view = inner->MapLocked(position, size);
        const bool fails = NextFails(FaultOperation::Map, view != nullptr);
        if (fails) {
            view.reset();
        }
        Record(FaultOperation::Map, path, position, size, view ? size : 0, fails);
        return view;
    }

private:
    // The wrapped file's position, which a native file always tells.
    std::int64_t Position() {
        const ErrorOr<std::int64_t> position = inner->Tell64();
        return position ? *position : 0;
    }

    // Puts the wrapped file's position back after a move that the plan failed; a native file never
    // refuses a position that is not negative.
    void MoveBack(std::int64_t position) {
        if (!inner->Seek64(position)) {
            std::abort();
        }
    }

    // Moves first: a move that the platform refuses anyway is no fault. A failing one is undone, so
    // the position stays where it was.
    template <typename Moving> ErrorOr<void> Move(std::int64_t target, Moving move) {
        const std::int64_t before = Position();
        ErrorOr<void> moved = move();
        const bool fails = NextFails(FaultOperation::Position, static_cast<bool>(moved));
        if (fails) {
            MoveBack(before);
        }
        Record(FaultOperation::Position, path, target, 0, moved && !fails ? 1 : 0, fails);
        if (fails) {
            return std::error_code();
        }
        return Handed(std::move(moved));
    }

    // A query whose true answer is 0 cannot fail: 0 is what a failure used to tell.
    ErrorOr<std::int64_t> Told(FaultOperation operation, ErrorOr<std::int64_t> told) {
        const bool fails = NextFails(operation, !told || *told != 0);
        const std::int64_t value = !fails && told ? *told : 0;
        Record(operation, path, value, 0, 0, fails);
        if (fails) {
            return std::error_code();
        }
        return Handed(std::move(told));
    }

    // An operation that the plan fails never reaches the platform.
    template <typename Changing>
    ErrorOr<void> Change(FaultOperation operation, std::int64_t position, std::uint32_t size,
                         Changing change) {
        const bool fails = NextFails(operation);
        if (fails) {
            Record(operation, path, position, size, 0, true);
            return std::error_code();
        }
        ErrorOr<void> done = change();
        Record(operation, path, position, size, done ? 1 : 0, false);
        return Handed(std::move(done));
    }

    std::unique_ptr<CAbstractFile> inner;
    std::wstring path;
};

std::wstring PathOf(const wchar_t* path) {
    return path ? std::wstring(path) : std::wstring();
}

} // namespace

namespace faultfs {

void Reset() {
    State() = FaultState{};
}

void StartCounting() {
    State().counting = true;
}

void StopCounting() {
    State().counting = false;
}

void FailAt(std::uint64_t number, FaultDuration duration, ShortTransfer transfer) {
    FaultState& state = State();
    state.failAt = number;
    state.duration = duration;
    state.transfer = transfer;
}

void FailEach(FaultOperation operation, ShortTransfer transfer) {
    FaultState& state = State();
    state.failEach |= Bit(operation);
    state.transfer = transfer;
}

void ClaimFreeSpace(std::uint64_t bytes, std::uint32_t unit) {
    State().claimedSpace = FreeSpace{bytes, unit == 0 ? 1 : unit};
}

void Lack(MoveWay way) {
    State().lacked |= std::uint32_t{1} << static_cast<unsigned>(way);
}

void ClaimVolumeType(const VolumeType& type) {
    State().claimedType = type;
}

std::uint64_t OperationCount() {
    return State().count;
}

std::uint64_t FaultsInjected() {
    return State().injected;
}

const std::vector<FaultCall>& Calls() {
    return State().calls;
}

} // namespace faultfs

// An open that creates nothing is made first, so one that the platform refuses anyway is no fault;
// a failing one closes what it opened. An open that may create fails before it reaches the platform.
ErrorOr<std::unique_ptr<CAbstractFile>> CFaultFileSystem::OpenFile(const wchar_t* path, std::uint32_t flags) {
    const bool mayCreate = (flags & FILE_MODE_CREATE) != 0;
    bool fails = mayCreate && NextFails(FaultOperation::Open);
    ErrorOr<std::unique_ptr<CAbstractFile>> opened =
        fails ? ErrorOr<std::unique_ptr<CAbstractFile>>(std::error_code())
              : CNativeFileSystem().OpenFile(path, flags);
    const bool platformOpened = static_cast<bool>(opened);
    if (!mayCreate) {
        fails = NextFails(FaultOperation::Open, platformOpened);
    }
    Record(FaultOperation::Open, PathOf(path), 0, flags, platformOpened && !fails ? 1 : 0, fails);
    if (!platformOpened) {
        return Handed(std::move(opened));
    }
    if (fails) {
        return std::error_code();
    }
    auto file = std::make_unique<CFaultFile>(std::move(*opened), PathOf(path));
    file->fileSystem = this;
    file->SetInfo(CFileInfo_Default(path));
    return std::unique_ptr<CAbstractFile>(std::move(file));
}

namespace {

// A change of names passes the plan first; one that the plan fails gives the platform's `injected`,
// or no reason, and changes nothing.
template <typename Change>
ErrorOr<void> ChangeThroughPlan(FaultOperation operation, const wchar_t* path,
                                std::optional<std::errc> injected, Change change) {
    const bool fails = NextFails(operation);
    ErrorOr<void> done = !fails     ? change()
                         : injected ? ErrorOr<void>(AsPlatformGives(*injected))
                                    : ErrorOr<void>(std::error_code());
    Record(operation, PathOf(path), 0, 0, done ? 1 : 0, fails);
    return Handed(std::move(done));
}

} // namespace

ErrorOr<void> CFaultFileSystem::RemoveFile(const wchar_t* path) {
    return ChangeThroughPlan(FaultOperation::Remove, path, std::nullopt,
                             [&] { return CNativeFileSystem().RemoveFile(path); });
}

// A sync that the plan fails says what a disk says that failed a write it had taken.
ErrorOr<void> CFaultFileSystem::SyncDirectory(const wchar_t* directory) {
    return ChangeThroughPlan(FaultOperation::SyncDirectory, directory, std::errc::io_error,
                             [&] { return CNativeFileSystem().SyncDirectory(directory); });
}

namespace {

// What a query that the plan fails gives: no reason, as the platform gave none.
template <typename T> ErrorOr<T> Injected() {
    return std::error_code();
}

// A query passes the plan, then gives what the test claims, or else the native answer.
template <typename T, typename Ask>
ErrorOr<T> QueryThroughPlan(FaultOperation operation, const wchar_t* path, const std::optional<T>& claimed,
                            Ask ask) {
    const bool fails = NextFails(operation);
    ErrorOr<T> told = fails ? Injected<T>() : !claimed || !path ? ask() : ErrorOr<T>(*claimed);
    Record(operation, PathOf(path), 0, 0, told ? 1 : 0, fails);
    return Handed(std::move(told));
}

} // namespace

ErrorOr<FreeSpace> CFaultFileSystem::QueryFreeSpace(const wchar_t* directory) {
    return QueryThroughPlan<FreeSpace>(FaultOperation::FreeSpace, directory, State().claimedSpace,
                                       [&] { return CNativeFileSystem().QueryFreeSpace(directory); });
}

ErrorOr<void> CFaultFileSystem::MakeDirectory(const wchar_t* path) {
    return ChangeThroughPlan(FaultOperation::MakeDirectory, path, std::nullopt,
                             [&] { return CNativeFileSystem().MakeDirectory(path); });
}

ErrorOr<void> CFaultFileSystem::MoveReplacing(const wchar_t* from, const wchar_t* to) {
    return ChangeThroughPlan(FaultOperation::Rename, to, std::nullopt,
                             [&] { return CNativeFileSystem().MoveReplacing(from, to); });
}

namespace {

bool Lacks(MoveWay way) {
    return (State().lacked & (std::uint32_t{1} << static_cast<unsigned>(way))) != 0;
}

// A way the file system lacks answers as the platform does then; any other passes the plan and
// reaches the native file system.
template <typename Move>
MoveResult MoveWithoutReplacing(FaultOperation operation, MoveWay way, std::errc lackReason,
                                const wchar_t* to, Move move) {
    const bool lacked = Lacks(way);
    const bool fails = NextFails(operation, !lacked);
    MoveResult outcome = lacked  ? MoveResult(MoveFailure{true, AsPlatformGives(lackReason)})
                         : fails ? MoveResult(MoveFailure{})
                                 : move();
    Record(operation, PathOf(to), 0, 0, outcome ? 1 : 0, fails);
    return Handed(std::move(outcome));
}

} // namespace

MoveResult CFaultFileSystem::MoveIfNameFree(const wchar_t* from, const wchar_t* to) {
    return MoveWithoutReplacing(FaultOperation::Rename, MoveWay::MoveIfNameFree, std::errc::invalid_argument,
                                to, [&] { return CNativeFileSystem().MoveIfNameFree(from, to); });
}

MoveResult CFaultFileSystem::LinkIfNameFree(const wchar_t* from, const wchar_t* to) {
    return MoveWithoutReplacing(FaultOperation::Link, MoveWay::HardLink, std::errc::operation_not_permitted,
                                to, [&] { return CNativeFileSystem().LinkIfNameFree(from, to); });
}

ErrorOr<void> CFaultFileSystem::MakeDirectories(const wchar_t* path) {
    const bool fails = NextFails(FaultOperation::MakeDirectory);
    ErrorOr<void> made = fails ? ErrorOr<void>(InjectedError()) : CNativeFileSystem().MakeDirectories(path);
    Record(FaultOperation::MakeDirectory, PathOf(path), 0, 0, made ? 1 : 0, fails);
    return Handed(std::move(made));
}

ErrorOr<VolumeType> CFaultFileSystem::QueryVolumeType(const wchar_t* directory) {
    return QueryThroughPlan<VolumeType>(FaultOperation::VolumeType, directory, State().claimedType,
                                        [&] { return CNativeFileSystem().QueryVolumeType(directory); });
}

ErrorOr<std::vector<std::wstring>> CFaultFileSystem::ListDirectory(const wchar_t* directory) {
    return QueryThroughPlan<std::vector<std::wstring>>(FaultOperation::List, directory, std::nullopt, [&] {
        return CNativeFileSystem().ListDirectory(directory);
    });
}

ErrorOr<void> CFaultFileSystem::MayWrite(const wchar_t* path) {
    const bool fails = NextFails(FaultOperation::Access);
    ErrorOr<void> allowed = fails ? ErrorOr<void>(std::error_code()) : CNativeFileSystem().MayWrite(path);
    Record(FaultOperation::Access, PathOf(path), 0, 0, allowed ? 1 : 0, fails);
    return Handed(std::move(allowed));
}

FileStatus CFaultFileSystem::QueryFileStatus(const wchar_t* path, bool followLinks) {
    if (LookupFails(FaultOperation::Status)) {
        FileStatus status;
        status.error = InjectedError();
        return status;
    }
    CNativeFileSystem native;
    return native.QueryFileStatus(path, followLinks);
}

ErrorOr<FileIdentity> CFaultFileSystem::QueryFileIdentity(const wchar_t* path) {
    if (LookupFails(FaultOperation::Identity)) {
        return AsPlatformGives(std::errc::io_error);
    }
    return CNativeFileSystem().QueryFileIdentity(path);
}

ErrorOr<std::wstring> CFaultFileSystem::ResolvePath(const wchar_t* path) {
    if (LookupFails(FaultOperation::Resolve)) {
        return InjectedError();
    }
    return CNativeFileSystem().ResolvePath(path);
}

ErrorOr<std::wstring> CFaultFileSystem::AbsolutePath(const wchar_t* path) {
    if (LookupFails(FaultOperation::Resolve)) {
        return InjectedError();
    }
    return CNativeFileSystem().AbsolutePath(path);
}
