#include "NativeFileSystem.h"
#include "PathEncoding.h"

#include <sys/statvfs.h>

bool CFileSystem_Posix::QueryFreeSpace(const wchar_t* directory, FreeSpace& space) {
    const auto nativePath = directory ? EncodePath(*directory == L'\0' ? L"." : directory) : std::nullopt;
    struct statvfs status {};
    if (!nativePath || statvfs(nativePath->c_str(), &status) != 0) {
        return false;
    }
    // The blocks an unprivileged writer may use, not those kept back for the superuser.
    space.available = std::uint64_t{status.f_bavail} * status.f_frsize;
    space.unit = status.f_frsize == 0 ? 1 : static_cast<std::uint32_t>(status.f_frsize);
    return true;
}
