// The questions about names, and the making of folders, that the standard library answers alike
// on every platform, asked through the platform's own file system class.

#include "NativeFileSystem.h"

#include "filesystem/FileIdentity.h"
#include "filesystem/NativePath.h"
#include "filesystem/SystemError.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

FileType TypeOf(fs::file_type type) {
    switch (type) {
    case fs::file_type::regular:
        return FileType::File;
    case fs::file_type::directory:
        return FileType::Directory;
    case fs::file_type::symlink:
        return FileType::SymbolicLink;
    case fs::file_type::fifo:
        return FileType::NamedPipe;
    case fs::file_type::block:
    case fs::file_type::character:
        return FileType::Device;
    case fs::file_type::socket:
        return FileType::Socket;
    // A status call that fails gives `none`, so it counts as Missing just as `not_found` does; a
    // type without a case here becomes Other.
    case fs::file_type::none:
    case fs::file_type::not_found:
        return FileType::Missing;
    default:
        return FileType::Other;
    }
}

// `path` as `rewrite` gives it, or the reason it failed.
template <typename Rewrite> ErrorOr<std::wstring> Rewritten(const wchar_t* path, Rewrite rewrite) {
    // A null path and one that ToNativePath refuses share the reason invalid_argument, and
    // `rewrite` is then not called. `rewrite` must report a failure through `error`, which is
    // looked at before its result is converted back.
    const auto native = path ? ToNativePath(path) : std::nullopt;
    if (!native) {
        return InvalidPath();
    }
    std::error_code error;
    const fs::path rewritten = rewrite(*native, error);
    if (error) {
        return error;
    }
    return FromNativePath(rewritten);
}

} // namespace

FileStatus CNativeFileSystem::QueryFileStatus(const wchar_t* path, bool followLinks) {
    FileStatus status;
    const auto native = path ? ToNativePath(path) : std::nullopt;
    if (!native) {
        status.error = InvalidPath();
        return status;
    }
    const fs::file_status found =
        followLinks ? fs::status(*native, status.error) : fs::symlink_status(*native, status.error);
    status.type = TypeOf(found.type());
    if (status.type == FileType::File) {
        // file_size follows links, yet it measures the file just looked at: a link that was not
        // followed has the type SymbolicLink and does not get here. On a failure it returns the
        // largest uintmax_t, so the length is set to 0 instead, while the type stays File.
        const std::uintmax_t size = fs::file_size(*native, status.error);
        status.size = status.error ? 0 : std::uint64_t{size};
    }
    return status;
}

ErrorOr<FileIdentity> CNativeFileSystem::QueryFileIdentity(const wchar_t* path) {
    return GetFileIdentity(path);
}

ErrorOr<std::wstring> CNativeFileSystem::ResolvePath(const wchar_t* path) {
    // canonical looks up the components on the disk, so a missing one is an error here, unlike in
    // AbsolutePath.
    return Rewritten(
        path, [](const fs::path& native, std::error_code& error) { return fs::canonical(native, error); });
}

ErrorOr<std::wstring> CNativeFileSystem::AbsolutePath(const wchar_t* path) {
    return Rewritten(
        path, [](const fs::path& native, std::error_code& error) { return fs::absolute(native, error); });
}

ErrorOr<void> CNativeFileSystem::MakeDirectories(const wchar_t* path) {
    const auto native = path ? ToNativePath(path) : std::nullopt;
    if (!native) {
        return InvalidPath();
    }
    std::error_code error;
    // The bool it returns is also false when the directories existed already, so `error` alone
    // decides.
    fs::create_directories(*native, error);
    if (error) {
        return error;
    }
    return {};
}
