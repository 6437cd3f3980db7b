#include "filesystem/FileIdentity.h"

#include "filesystem/SystemError.h"

#include <windows.h>

ErrorOr<FileIdentity> GetFileIdentity(const wchar_t* path) {
    if (path == nullptr) {
        return InvalidPath();
    }
    // No data access asked, so no other holder's sharing mode stands in the way; backup semantics
    // let a directory open too.
    const HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastSystemError();
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != FALSE;
    const std::error_code error = known ? std::error_code() : LastSystemError();
    CloseHandle(handle);
    if (!known) {
        return error;
    }
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}
