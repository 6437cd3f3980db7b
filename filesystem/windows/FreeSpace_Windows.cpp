#include "NativeFileSystem.h"

#include "filesystem/SystemError.h"

#include <windows.h>

ErrorOr<FreeSpace> CFileSystem_Windows::QueryFreeSpace(const wchar_t* directory) {
    if (directory == nullptr) {
        return InvalidPath();
    }
    const wchar_t* const path = *directory == L'\0' ? L"." : directory;
    // Free to the caller: disk quotas are taken into account.
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(path, &available, nullptr, nullptr) == FALSE) {
        return LastSystemError();
    }
    // Files take whole clusters, which only the volume's root tells; a volume that does not say (a
    // network share may not) counts bytes.
    wchar_t root[MAX_PATH + 1] = {};
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    const std::uint64_t cluster = GetVolumePathNameW(path, root, MAX_PATH) != FALSE &&
                                          GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector,
                                                            &freeClusters, &clusters) != FALSE
                                      ? std::uint64_t{sectorsPerCluster} * bytesPerSector
                                      : 0;
    return FreeSpace{available.QuadPart,
                     cluster == 0 || cluster > 0x80000000u ? 1 : static_cast<std::uint32_t>(cluster)};
}
