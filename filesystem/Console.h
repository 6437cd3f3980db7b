#pragma once

#include <string_view>
#include <system_error>

enum class ConsoleStream { Output, Error };

// True when the stream goes to a terminal (a console window on Windows) rather than a file or pipe.
bool IsTerminal(ConsoleStream stream);

// Writes UTF-8 text to standard output or standard error. A Windows console gets it as wide text,
// so every name shows as it is; anything else gets the bytes, with the C runtime's line ends.
// Gives the system's reason when not all of it was written (a full disk, a closed pipe); empty
// when it was.
std::error_code WriteConsoleText(ConsoleStream stream, std::string_view text);

// Writes one line of the patcher's output (ASCII) to standard output. A terminal (any character
// device on Windows, a console among them) gets the whole line in one write as it comes, so it is
// on the screen before the work it announces and costs one call; a file or a pipe gets it through
// the C runtime's buffered stream. The bytes are those of a text stream either way: on Windows each
// line break goes out as CR LF.
void WriteOutputLine(std::string_view line);
