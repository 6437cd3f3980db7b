#include "filesystem/Console.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

bool IsTerminal(ConsoleStream stream) {
    return isatty(stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::error_code WriteConsoleText(ConsoleStream stream, std::string_view text) {
    std::FILE* file = stream == ConsoleStream::Output ? stdout : stderr;
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fflush(file) != 0 || !written || std::ferror(file) != 0) {
        // A failed write leaves errno; a stream closed before the program started gives EBADF.
        const int reason = errno != 0 ? errno : EIO;
        std::clearerr(file);
        return {reason, std::generic_category()};
    }
    return {};
}

void WriteOutputLine(std::string_view line) {
    static const bool terminal = IsTerminal(ConsoleStream::Output);
    if (!terminal) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        return;
    }
    // Nothing else writes to a terminal stdout, so the stream holds nothing that should go first.
    while (!line.empty()) {
        const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // the console has gone: the run goes on without it
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}
