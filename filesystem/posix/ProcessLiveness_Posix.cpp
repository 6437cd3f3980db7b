#include "filesystem/ProcessLiveness.h"

#include <cerrno>
#include <csignal>
#include <limits>
#include <unistd.h>

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

// Signal 0 checks only that the process exists; EPERM means it does, under another user.
bool ProcessIsGone(std::uint32_t processId) {
    if (processId == 0 || processId > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    return kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH;
}
