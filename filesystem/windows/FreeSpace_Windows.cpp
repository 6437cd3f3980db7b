#include "filesystem/FreeSpace.h"

#include <windows.h>

bool GetAvailableSpace(const wchar_t* directory, std::uint64_t& bytes) {
    if (directory == nullptr) {
        return false;
    }
    // Free to the caller: disk quotas are taken into account.
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(*directory == L'\0' ? L"." : directory, &available, nullptr, nullptr) == FALSE) {
        return false;
    }
    bytes = available.QuadPart;
    return true;
}
