/*
 * Flushes a file to disk by its path, through a handle opened just for that.
 */
#include "filesystem/FileSync.h"

#include <windows.h>

bool SyncFileToDisk(const wchar_t* path) {
    // Flushing needs a handle with write access.
    const HANDLE handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool synced = FlushFileBuffers(handle) != FALSE;
    // CloseHandle may change the last error, so the flush's code is put back after it.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return synced;
}
