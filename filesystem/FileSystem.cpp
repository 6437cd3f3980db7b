#include "FileSystem.h"

#include "FileIdentity.h"
#include "ProcessLiveness.h"
#include "SystemError.h"

#include <string>

namespace {

// A claim holds one line that names its process, so a later run can tell a claim whose process was
// killed from a file that someone put at the name.
constexpr char CLAIM_START[] = "name claimed by process ";
constexpr char CLAIM_END[] = " for a file moved here\n";
// Longer than any claim: a file that fills it is no claim.
constexpr std::uint32_t CLAIM_READ_LIMIT = 96;

std::string ClaimText(std::uint32_t processId) {
    return CLAIM_START + std::to_string(processId) + CLAIM_END;
}

std::optional<std::uint32_t> ClaimOwner(const std::string& text) {
    const std::string start = CLAIM_START;
    const std::string end = CLAIM_END;
    if (text.size() <= start.size() + end.size() || text.compare(0, start.size(), start) != 0 ||
        text.compare(text.size() - end.size(), end.size(), end) != 0) {
        return std::nullopt;
    }
    const std::string digits = text.substr(start.size(), text.size() - start.size() - end.size());
    if (digits.size() > 10 || digits[0] == '0') {
        return std::nullopt;
    }
    std::uint64_t owner = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        owner = owner * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    if (owner > UINT32_MAX || ClaimText(static_cast<std::uint32_t>(owner)) != text) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(owner);
}

bool IsFileAt(const wchar_t* path, const FileIdentity& identity) {
    const ErrorOr<FileIdentity> found = GetFileIdentity(path);
    return found && *found == identity;
}

} // namespace

ErrorOr<void> CFileSystem::RenameFile(const wchar_t* from, const wchar_t* to, bool replace) {
    if (from == nullptr || to == nullptr) {
        return InvalidPath();
    }
    if (replace) {
        return MoveReplacing(from, to);
    }
    if (const MoveResult moved = RenameWithoutReplacing(from, to); !moved) {
        return moved.Error().reason;
    }
    return {};
}

MoveResult CFileSystem::RenameWithoutReplacing(const wchar_t* from, const wchar_t* to) {
    if (from == nullptr || to == nullptr) {
        return MoveFailure{false, InvalidPath()};
    }
    if (MoveResult moved = MoveIfNameFree(from, to); moved || !moved.Error().notSupported) {
        return moved;
    }
    if (MoveResult linked = LinkIfNameFree(from, to); linked || !linked.Error().notSupported) {
        return linked;
    }
    // The claim is created only where no name is, so from then on the name is this process's, and
    // the move over it replaces nothing but the claim. Someone who removes the claim and puts a
    // file there in its place is caught by its identity, short of the last instant.
    ErrorOr<std::unique_ptr<CAbstractFile>> opened =
        OpenFile(to, FILE_MODE_WRITE | FILE_MODE_CREATE | FILE_MODE_NEW);
    if (!opened) {
        return MoveFailure{false, opened.Error()};
    }
    std::unique_ptr<CAbstractFile> claim = std::move(*opened);
    ClearLastSystemError();
    const std::string text = ClaimText(CurrentProcessId());
    const auto length = static_cast<std::uint32_t>(text.size());
    const ErrorOr<void> written = claim->Write(text.data(), length);
    const bool marked = static_cast<bool>(written);
    const std::error_code writeReason = marked ? std::error_code() : written.Error();
    claim.reset();
    const ErrorOr<FileIdentity> claimed = marked ? GetFileIdentity(to) : ErrorOr<FileIdentity>(writeReason);
    if (!claimed) {
        RemoveFile(to).Ignore();
        return MoveFailure{false, claimed.Error()};
    }
    if (!IsFileAt(to, *claimed)) {
        return MoveFailure{false, std::make_error_code(std::errc::file_exists)};
    }
    const ErrorOr<void> replaced = MoveReplacing(from, to);
    if (replaced) {
        return {};
    }
    // Even a move over a file of its own is refused: the file system has no way left.
    if (IsFileAt(to, *claimed)) {
        RemoveFile(to).Ignore();
    }
    return MoveFailure{true, replaced.Error()};
}

std::optional<std::uint32_t> CFileSystem::RemoveAbandonedClaim(const wchar_t* path) {
    // Most often nothing has the name: the look costs no open then.
    std::unique_ptr<CAbstractFile> file =
        path && GetFileIdentity(path) ? FileOrNull(OpenFile(path, FILE_MODE_READ)) : nullptr;
    if (!file) {
        return std::nullopt;
    }
    std::string text(CLAIM_READ_LIMIT, '\0');
    const ErrorOr<std::uint32_t> read = file->Read(text.data(), CLAIM_READ_LIMIT);
    text.resize(read ? *read : 0); // a claim that cannot be read names no owner
    file.reset();
    const std::optional<std::uint32_t> owner = ClaimOwner(text);
    if (!owner || *owner == CurrentProcessId() || !ProcessIsGone(*owner) || !RemoveFile(path)) {
        return std::nullopt;
    }
    return owner;
}
