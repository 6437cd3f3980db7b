#include "tools/patchtool/outputs/AtomicOutputFile.h"

#include "archive/ArchiveNames.h"
#include "filesystem/ExecutablePath.h"
#include "filesystem/PathNames.h"
#include "filesystem/ProcessLiveness.h"
#include "tools/patchtool/commandline/Report.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <random>

namespace {

// Archive names are matched as Windows matches names: without regard to case.
bool SameName(const std::wstring& a, const wchar_t* archiveName) {
    const std::wstring b = archiveName;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
           });
}

// Something has the name `path`, even a link that leads nowhere.
bool NameTaken(CFileSystem& fileSystem, const std::wstring& path) {
    return fileSystem.QueryFileStatus(path.c_str(), false).type != FileType::Missing;
}

bool HoldsArchive(CFileSystem& fileSystem, const std::wstring& directory) {
    for (const wchar_t* name : {ARCHIVE_INDEX_FILE_NAME, ARCHIVE_DATA_FILE_NAME}) {
        if (fileSystem.QueryFileStatus(JoinNativePath(directory, name).c_str(), true).type !=
            FileType::Missing) {
            return true;
        }
    }
    return false;
}

// The absolute form with links and "." and ".." resolved as far as the path exists: the path
// itself, else its folder with its name after it.
std::wstring Resolved(CFileSystem& fileSystem, const std::wstring& path) {
    if (const ErrorOr<std::wstring> resolved = fileSystem.ResolvePath(path.c_str())) {
        return *resolved;
    }
    const ErrorOr<std::wstring> told = fileSystem.AbsolutePath(path.c_str());
    if (!told) {
        return LexicallyNormalPath(path);
    }
    const std::wstring absolute = LexicallyNormalPath(*told);
    if (const ErrorOr<std::wstring> folder = fileSystem.ResolvePath(NativeParentPath(absolute).c_str())) {
        return JoinNativePath(*folder, NativeFileName(absolute));
    }
    return absolute;
}

// What a name that is not a regular file names, for the refusal.
const char* KindOfFile(FileType type) {
    switch (type) {
    case FileType::Directory:
        return "a directory";
    case FileType::NamedPipe:
        return "a named pipe";
    case FileType::Device:
        return "a device";
    case FileType::Socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

// Anything but a regular file (or a link to one) at the target is never replaced: --force means
// "replace my earlier output", not "put a file where a device or a folder is".
Status NotRegularRefusal(CFileSystem& fileSystem, const std::wstring& target) {
    const FileType type = fileSystem.QueryFileStatus(target.c_str(), true).type;
    if (type == FileType::Missing || type == FileType::File) {
        return {};
    }
    if (type == FileType::Directory) {
        return Cannot("write", target, {}, "it is a directory");
    }
    return Cannot("write", target, {},
                  std::string("it is ") + KindOfFile(type) + ", not a regular file, and is never replaced");
}

// "refusing to write 'target': why".
ToolError RefusedTarget(const std::wstring& target, std::string why) {
    return ToolError{target, std::move(why), {}, false, "refusing to write"};
}

ToolError Interrupted(const std::wstring& target) {
    return Refusal({}, "interrupted: " + QuotedName(target) + " was not written");
}

// A move that replaces, told as one that must not: its refusal is never a lack of the way.
MoveResult MovedReplacing(CFileSystem& fileSystem, const std::wstring& from, const std::wstring& to) {
    if (const ErrorOr<void> moved = fileSystem.MoveReplacing(from.c_str(), to.c_str()); !moved) {
        return MoveFailure{false, moved.Error()};
    }
    return {};
}

bool IsSameFile(CFileSystem& fileSystem, const std::wstring& a, const std::wstring& b) {
    if (b.empty()) {
        return false;
    }
    const ErrorOr<FileIdentity> first = fileSystem.QueryFileIdentity(a.c_str());
    const ErrorOr<FileIdentity> second = first ? fileSystem.QueryFileIdentity(b.c_str()) : first;
    return first && second && *first == *second;
}

constexpr wchar_t TEMPORARY_TAG[] = L".patchtool-";
constexpr wchar_t TEMPORARY_SUFFIX[] = L".tmp";
constexpr std::size_t TEMPORARY_RANDOM_DIGITS = 16;

// ".NAME.patchtool-" for the target NAME: every temporary for that target starts so.
std::wstring TemporaryPrefix(const std::wstring& target) {
    return L"." + NativeFileName(target) + TEMPORARY_TAG;
}

std::wstring HexDigits(std::uint64_t value) {
    std::wstring text(TEMPORARY_RANDOM_DIGITS, L'0');
    for (std::size_t i = TEMPORARY_RANDOM_DIGITS; i-- > 0; value >>= 4) {
        text[i] = L"0123456789abcdef"[value & 0xF];
    }
    return text;
}

// The process number in a temporary's name "<prefix>PID-RANDOM.tmp", or nothing when the name is not
// one that this file makes.
std::optional<std::uint32_t> TemporaryOwner(const std::wstring& name, const std::wstring& prefix) {
    const std::wstring suffix = TEMPORARY_SUFFIX;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::wstring middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dash = middle.find(L'-');
    if (dash == 0 || dash == std::wstring::npos || dash > 10 ||
        middle.size() - dash - 1 != TEMPORARY_RANDOM_DIGITS) {
        return std::nullopt;
    }
    std::uint64_t owner = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (middle[i] < L'0' || middle[i] > L'9') {
            return std::nullopt;
        }
        owner = owner * 10 + static_cast<std::uint64_t>(middle[i] - L'0');
    }
    for (std::size_t i = dash + 1; i < middle.size(); ++i) {
        if (!std::iswxdigit(static_cast<wint_t>(middle[i]))) {
            return std::nullopt;
        }
    }
    if (owner > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(owner);
}

} // namespace

Status CheckOutputTarget(CFileSystem& fileSystem, const std::wstring& target, const OutputRules& rules) {
    if (!rules.archiveFileAllowed) {
        const std::wstring resolved = Resolved(fileSystem, target);
        const std::wstring name = NativeFileName(resolved);
        if (SameName(name, ARCHIVE_INDEX_FILE_NAME) || SameName(name, ARCHIVE_DATA_FILE_NAME)) {
            return RefusedTarget(target, "it is named like a file of an archive set");
        }
        const std::wstring folder = NativeParentPath(resolved);
        if (SameName(NativeFileName(folder), ARCHIVE_RESOURCE_DIRECTORY_NAME) &&
            HoldsArchive(fileSystem, NativeParentPath(folder))) {
            return RefusedTarget(target, "it lies in the res folder of an archive set");
        }
    }

    // The name itself: a link that leads nowhere is there too, and is replaced only with --force.
    if (!NameTaken(fileSystem, target)) {
        return {};
    }
    for (const std::wstring& input : rules.inputs) {
        if (IsSameFile(fileSystem, target, input)) {
            return RefusedTarget(target, "it is also an input (" + QuotedName(input) + ")");
        }
    }
    if (IsSameFile(fileSystem, target, GetExecutablePath())) {
        return RefusedTarget(target, "it is patchtool itself, which is running");
    }
    if (Status regular = NotRegularRefusal(fileSystem, target); !regular) {
        return regular;
    }
    if (!rules.force) {
        return Refusal(target, "already exists; give --force to replace it");
    }
    return {};
}

// A file system without a move that refuses a taken name gets its output's name claimed first; a
// run killed right then leaves the claim at the name, which would refuse every later run.
Status CheckOutputTarget(ToolContext& context, const std::wstring& target, const OutputRules& rules) {
    if (const auto owner = context.fileSystem.RemoveAbandonedClaim(target.c_str())) {
        Notices(context).Write("patchtool: removed " + QuotedName(target) +
                               ", the name's claim left by an earlier run (process " +
                               std::to_string(*owner) + ") that ended before it finished\n");
    }
    return CheckOutputTarget(context.fileSystem, target, rules);
}

CAtomicOutputFile::~CAtomicOutputFile() {
    Discard();
}

void CAtomicOutputFile::Discard() {
    file.reset();
    if (!temporary.empty()) {
        fileSystem.RemoveFile(temporary.c_str()).Ignore();
        temporary.clear();
    }
    interruptionGuard.reset();
}

Status CAtomicOutputFile::Create(const std::wstring& outputTarget, const OutputRules& rules) {
    Discard();
    if (Status allowed = CheckOutputTarget(context, outputTarget, rules); !allowed) {
        return allowed;
    }
    target = outputTarget;
    force = rules.force;
    written = 0;
    interruptionGuard = std::make_unique<CInterruptionGuard>();

    RemoveStaleTemporaries();

    // A name of its own beside the target, so the rename stays on one file system; the leading dot
    // keeps it out of listings on POSIX while it is written. Made only where no name is: a name
    // that is taken, by chance or planted, is passed over for another.
    std::random_device entropy;
    std::mt19937_64 generator((std::uint64_t{entropy()} << 32) ^ entropy());
    const std::wstring prefix = TemporaryPrefix(target) + std::to_wstring(CurrentProcessId()) + L"-";
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring candidate = prefix + HexDigits(generator()) + TEMPORARY_SUFFIX;
        if (!IsUsablePath(candidate)) {
            break;
        }
        const std::wstring path = JoinNativePath(NativeParentPath(target), candidate);
        ErrorOr<std::unique_ptr<CAbstractFile>> opened =
            fileSystem.OpenFile(path.c_str(), FILE_MODE_WRITE | FILE_MODE_CREATE | FILE_MODE_NEW |
                                                  (rules.executable ? FILE_MODE_EXECUTABLE : 0));
        if (opened) {
            file = std::move(*opened);
            temporary = path;
            return {};
        }
        if (!NameTaken(fileSystem, path)) {
            // Named by the target: the temporary's name means nothing to the user.
            return Cannot("write", target, opened.Error(), "the file system refused it");
        }
    }
    return ToolError{target, {}, {}, false, "cannot find a temporary name beside"};
}

void CAtomicOutputFile::RemoveStaleTemporaries() {
    const std::wstring folder = NativeParentPath(target);
    const std::wstring prefix = TemporaryPrefix(target);
    const ErrorOr<std::vector<std::wstring>> names = fileSystem.ListDirectory(folder.c_str());
    if (!names) {
        return;
    }
    for (const std::wstring& name : *names) {
        const std::optional<std::uint32_t> owner = TemporaryOwner(name, prefix);
        if (!owner || *owner == CurrentProcessId() || !ProcessIsGone(*owner)) {
            continue;
        }
        const std::wstring stale = JoinNativePath(folder, name);
        if (fileSystem.QueryFileStatus(stale.c_str(), false).type == FileType::File &&
            fileSystem.RemoveFile(stale.c_str())) {
            notices.Write("patchtool: removed " + QuotedName(stale) + ", left by an earlier run (process " +
                          std::to_string(*owner) + ") that ended before it finished\n");
        }
    }
}

Status CAtomicOutputFile::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (InterruptionRequested()) {
            return Interrupted(target);
        }
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(size, FILE_TRANSFER_PIECE));
        const ErrorOr<void> moved = file ? file->Write(bytes, piece) : ErrorOr<void>(std::error_code());
        if (!moved) {
            return Cannot("write", target, moved.Error(), "the disk took only part of it");
        }
        written += piece;
        bytes += piece;
        size -= piece;
    }
    return {};
}

Status CAtomicOutputFile::WriteAt(std::uint64_t position, const void* data, std::uint32_t size) {
    if (InterruptionRequested()) {
        return Interrupted(target);
    }
    if (!file || position > written || size > written - position) {
        return ToolError{target, {}, {}, false, "nothing written there to replace"};
    }
    ErrorOr<void> replaced = file->Seek64(static_cast<std::int64_t>(position));
    if (replaced) {
        replaced = file->Write(data, size);
    }
    if (!replaced) {
        return Cannot("write", target, replaced.Error(), "the disk took only part of it");
    }
    if (!file->Seek64(static_cast<std::int64_t>(written))) {
        return Cannot("write", target, {}, "the disk took only part of it");
    }
    return {};
}

Status CAtomicOutputFile::Commit() {
    if (!file || temporary.empty()) {
        return ToolError{target, {}, {}, false, "nothing to write to"};
    }
    // The bytes reach the disk before the name does: a rename that got there first would leave an
    // empty or partial file under the output's name after a power cut.
    if (const ErrorOr<void> synced = file->Sync(); !synced) {
        Discard();
        return Cannot("write", target, synced.Error(), "the disk did not confirm it");
    }
    file.reset();
    if (InterruptionRequested()) {
        Discard();
        return Interrupted(target);
    }
    // Even forced, a name that became a device, a pipe or a folder meanwhile is left alone.
    if (Status regular = force ? NotRegularRefusal(fileSystem, target) : Status(); !regular) {
        Discard();
        return regular;
    }
    // Unforced, the move itself refuses a name that appeared while the output was written.
    const MoveResult moved = force ? MovedReplacing(fileSystem, temporary, target)
                                   : fileSystem.RenameWithoutReplacing(temporary.c_str(), target.c_str());
    if (!moved) {
        const bool appeared = !force && NameTaken(fileSystem, target);
        Discard();
        if (appeared) {
            return Refusal(target, "appeared while it was written; give --force to replace it");
        }
        const std::error_code reason = moved.Error().reason;
        if (moved.Error().notSupported) {
            // The system's words alone would not say that nothing else was left to try.
            std::string limit =
                "this file system refuses every way of renaming a file without replacing another "
                "(its own, a hard link, and a rename over a name claimed first)";
            if (reason) {
                limit += ": " + SystemErrorText(reason);
            }
            return ToolError{target, std::move(limit), {}, false, "cannot rename the finished output to"};
        }
        return Cannot("rename the finished output to", target, reason, "the file system refused it");
    }
    temporary.clear();
    // The new name is on the disk only once its folder is. An output whose name may still vanish is
    // not reported: it goes, and the failure is told in its place.
    if (const ErrorOr<void> synced = fileSystem.SyncDirectory(NativeParentPath(target).c_str()); !synced) {
        fileSystem.RemoveFile(target.c_str()).Ignore();
        interruptionGuard.reset();
        return Cannot("write", target, synced.Error(), "the disk did not confirm its name");
    }
    interruptionGuard.reset();
    return {};
}
