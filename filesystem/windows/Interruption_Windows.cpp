/*
 * Turns Ctrl+C and Ctrl+Break into a flag to poll while at least one guard lives.
 */
#include "filesystem/Interruption.h"

#include <atomic>

#include <windows.h>

namespace {

std::atomic<bool> requested{false};
int guards = 0;

// Runs on a thread of its own that the console starts.
BOOL WINAPI Note(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        requested = true;
        // TRUE keeps the default handler, which would end the process, from running.
        return TRUE;
    }
    return FALSE;
}

} // namespace

CInterruptionGuard::CInterruptionGuard() {
    if (guards++ == 0) {
        SetConsoleCtrlHandler(Note, TRUE);
    }
}

CInterruptionGuard::~CInterruptionGuard() {
    if (--guards == 0) {
        SetConsoleCtrlHandler(Note, FALSE);
        // Cleared so that a later guard starts without an old request.
        requested = false;
    }
}

bool InterruptionRequested() {
    return requested;
}
