#include "tools/patchtool/outputs/AtomicOutputFile.h"

#include "archive/ArchiveNames.h"
#include "filesystem/FileSync.h"
#include "filesystem/NativePath.h"
#include "filesystem/SystemError.h"
#include "tools/patchtool/commandline/Report.h"

#include <algorithm>
#include <cwctype>
#include <random>

namespace fs = std::filesystem;

namespace {

// Archive names are matched as Windows matches names: without regard to case.
bool SameName(const fs::path& name, const wchar_t* archiveName) {
    const std::wstring a = FromNativePath(name);
    const std::wstring b = archiveName;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
           });
}

bool HoldsArchive(const fs::path& directory) {
    std::error_code error;
    return fs::exists(directory / fs::path(ToNativePath(ARCHIVE_INDEX_FILE_NAME).value_or("")), error) ||
           fs::exists(directory / fs::path(ToNativePath(ARCHIVE_DATA_FILE_NAME).value_or("")), error);
}

// The absolute form with links and "." and ".." resolved as far as the path exists.
fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) {
        resolved = fs::absolute(path, error).lexically_normal();
    }
    return resolved;
}

} // namespace

bool CheckOutputTarget(const fs::path& target, const OutputRules& rules, std::string& error) {
    const fs::path resolved = Resolved(target);
    if (!rules.archiveFileAllowed) {
        const fs::path name = resolved.filename();
        if (SameName(name, ARCHIVE_INDEX_FILE_NAME) || SameName(name, ARCHIVE_DATA_FILE_NAME)) {
            error = "refusing to write " + Quoted(target) + ": it is named like a file of an archive set";
            return false;
        }
        const fs::path folder = resolved.parent_path();
        if (SameName(folder.filename(), ARCHIVE_RESOURCE_DIRECTORY_NAME) &&
            HoldsArchive(folder.parent_path())) {
            error = "refusing to write " + Quoted(target) + ": it lies in the res folder of an archive set";
            return false;
        }
    }

    std::error_code statusError;
    const fs::file_status status = fs::status(target, statusError);
    if (!fs::exists(status)) {
        return true;
    }
    for (const fs::path& input : rules.inputs) {
        std::error_code equivalentError;
        if (fs::equivalent(target, input, equivalentError)) {
            error = "refusing to write " + Quoted(target) + ": it is also an input (" + Quoted(input) + ")";
            return false;
        }
    }
    if (fs::is_directory(status)) {
        error = "cannot write " + Quoted(target) + ": it is a directory";
        return false;
    }
    if (!rules.force) {
        error = Quoted(target) + " already exists; give --force to replace it";
        return false;
    }
    return true;
}

CAtomicOutputFile::~CAtomicOutputFile() {
    Discard();
}

void CAtomicOutputFile::Discard() {
    file.reset();
    if (!temporary.empty()) {
        fileSystem.RemoveFile(FromNativePath(temporary).c_str());
        temporary.clear();
    }
    interruptionGuard.reset();
}

bool CAtomicOutputFile::Create(const fs::path& outputTarget, const OutputRules& rules, std::string& error) {
    Discard();
    if (!CheckOutputTarget(outputTarget, rules, error)) {
        return false;
    }
    target = outputTarget;
    force = rules.force;
    written = 0;
    interruptionGuard = std::make_unique<CInterruptionGuard>();

    // A name of its own beside the target, so the rename stays on one file system; the leading dot
    // keeps it out of listings on POSIX while it is written.
    std::random_device entropy;
    std::mt19937 generator(entropy());
    const std::wstring base = FromNativePath(target.filename());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto candidate =
            ToNativePath(L"." + base + L"." + std::to_wstring(generator() % 1000000) + L".partial");
        if (!candidate) {
            break;
        }
        const fs::path path = target.parent_path() / *candidate;
        std::error_code existsError;
        if (fs::exists(path, existsError)) {
            continue;
        }
        ClearLastSystemError();
        file = fileSystem.OpenFile(FromNativePath(path).c_str(), FILE_MODE_WRITE | FILE_MODE_CREATE);
        if (!file) {
            // Named by the target: the temporary's name means nothing to the user.
            error = SystemFailure("write", target, "the file system refused it");
            return false;
        }
        temporary = path;
        return true;
    }
    error = "cannot find a temporary name beside " + Quoted(target);
    return false;
}

bool CAtomicOutputFile::Write(const void* data, std::size_t size, std::string& error) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (InterruptionRequested()) {
            error = "interrupted: " + Quoted(target) + " was not written";
            return false;
        }
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(size, FILE_TRANSFER_PIECE));
        ClearLastSystemError();
        const std::uint32_t moved = file ? file->Write(bytes, piece) : 0;
        if (moved != piece) {
            error = SystemFailure("write", target, "the disk took only part of it");
            return false;
        }
        written += moved;
        bytes += moved;
        size -= moved;
    }
    return true;
}

void CAtomicOutputFile::CopyPermissionsFrom(const fs::path& model) {
    std::error_code error;
    const fs::file_status status = fs::status(model, error);
    if (!error) {
        permissions = status.permissions();
    }
}

bool CAtomicOutputFile::Commit(std::string& error) {
    if (!file || temporary.empty()) {
        error = "nothing to write to " + Quoted(target);
        return false;
    }
    file.reset();
    const std::wstring temporaryName = FromNativePath(temporary);
    ClearLastSystemError();
    if (!SyncFileToDisk(temporaryName.c_str())) {
        error = SystemFailure("write", target, "the disk did not confirm it");
        Discard();
        return false;
    }
    std::error_code renameError;
    if (permissions != fs::perms::unknown) {
        fs::permissions(temporary, permissions, renameError);
    }
    if (InterruptionRequested()) {
        error = "interrupted: " + Quoted(target) + " was not written";
        Discard();
        return false;
    }
    // Checked again: the target may have appeared while the output was written.
    std::error_code existsError;
    if (!force && fs::exists(target, existsError)) {
        error = Quoted(target) + " appeared while it was written; give --force to replace it";
        Discard();
        return false;
    }
    fs::rename(temporary, target, renameError);
    if (renameError) {
        error = SystemFailure("rename the finished output to", target, renameError);
        Discard();
        return false;
    }
    temporary.clear();
    interruptionGuard.reset();
    return true;
}
