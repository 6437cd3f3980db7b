#pragma once

#include <string>
#include <string_view>

// Names and text read from files, made safe for a human line: a control character (C0, DEL, C1)
// or a byte that is not UTF-8 would reach the terminal as a command (a new title, colours, a line
// overwritten), so each such byte is shown as a backslash escape instead, as `ls -b` does: \a, \b,
// \t, \n, \v, \f, \r for those, \ooo (three octal digits) for the rest. "bad\x1b[2Jname" shows
// as "bad\033[2Jname". Everything else, backslashes included, is shown as it is. JSON documents
// keep such characters exactly, as JSON escapes.
std::string Visible(std::string_view text);
