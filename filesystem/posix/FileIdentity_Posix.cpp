/*
 * Identifies a file by its device and inode numbers, so hard links to one file give equal values;
 * stat follows a symbolic link to its target.
 */
#include "filesystem/FileIdentity.h"

#include "PathEncoding.h"
#include "filesystem/SystemError.h"

#include <sys/stat.h>

ErrorOr<FileIdentity> GetFileIdentity(const wchar_t* path) {
    const auto nativePath = path ? EncodePath(path) : std::nullopt;
    if (!nativePath) {
        return InvalidPath();
    }
    struct stat status {};
    if (stat(nativePath->c_str(), &status) != 0) {
        return LastSystemError();
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}
