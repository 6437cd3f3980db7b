#include "filesystem/Console.h"
#include "filesystem/StdioWrite.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

bool IsTerminal(ConsoleStream stream) {
    return isatty(stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::error_code WriteConsoleText(ConsoleStream stream, std::string_view text) {
    return WriteWholeToStream(stream == ConsoleStream::Output ? stdout : stderr, text);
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
