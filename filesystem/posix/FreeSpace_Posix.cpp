#include "filesystem/FreeSpace.h"

#include "PathEncoding.h"

#include <sys/statvfs.h>

bool GetAvailableSpace(const wchar_t* directory, std::uint64_t& bytes) {
    const auto nativePath = directory ? EncodePath(*directory == L'\0' ? L"." : directory) : std::nullopt;
    struct statvfs status {};
    if (!nativePath || statvfs(nativePath->c_str(), &status) != 0) {
        return false;
    }
    // The blocks an unprivileged writer may use, not those kept back for the superuser.
    bytes = std::uint64_t{status.f_bavail} * status.f_frsize;
    return true;
}
