#include "filesystem/ProcessLiveness.h"

#include <windows.h>

std::uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

// OpenProcess refuses a number that names no process with ERROR_INVALID_PARAMETER; a process that
// has ended but is still held open by someone opens, and tells by its exit code.
bool ProcessIsGone(std::uint32_t processId) {
    if (processId == 0) {
        return false;
    }
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    DWORD exitCode = 0;
    const bool ended = GetExitCodeProcess(process, &exitCode) != FALSE && exitCode != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}
