#pragma once

#include <string_view>

enum class ConsoleStream { Output, Error };

// True when the stream goes to a terminal (a console window on Windows) rather than a file or pipe.
bool IsTerminal(ConsoleStream stream);

// Writes UTF-8 text to standard output or standard error. A Windows console gets it as wide text,
// so every name shows as it is; anything else gets the bytes, with the C runtime's line ends.
void WriteConsoleText(ConsoleStream stream, std::string_view text);
