#include "filesystem/FileIdentity.h"

#include "PathEncoding.h"

#include <cerrno>
#include <sys/stat.h>

bool GetFileIdentity(const wchar_t* path, FileIdentity& identity) {
    const auto nativePath = path ? EncodePath(path) : std::nullopt;
    if (!nativePath) {
        errno = EINVAL;
        return false;
    }
    struct stat status {};
    if (stat(nativePath->c_str(), &status) != 0) {
        return false;
    }
    identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
}
