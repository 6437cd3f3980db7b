#include "NativeFileSystem.h"
#include "PathEncoding.h"
#include "filesystem/SystemError.h"

#include <sys/statvfs.h>

ErrorOr<FreeSpace> CFileSystem_Posix::QueryFreeSpace(const wchar_t* directory) {
    const auto nativePath = directory ? EncodePath(*directory == L'\0' ? L"." : directory) : std::nullopt;
    if (!nativePath) {
        return InvalidPath();
    }
    struct statvfs status {};
    if (statvfs(nativePath->c_str(), &status) != 0) {
        return LastSystemError();
    }
    // The blocks an unprivileged writer may use, not those kept back for the superuser.
    return FreeSpace{std::uint64_t{status.f_bavail} * status.f_frsize,
                     status.f_frsize == 0 ? 1 : static_cast<std::uint32_t>(status.f_frsize)};
}
