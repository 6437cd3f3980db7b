#pragma once

#include <string>

// A path as one word for the shell of this platform, quoted only where the shell would split it or
// read something into it: cmd.exe strips double quotes (which no Windows name holds); a POSIX shell
// takes single quotes, and a single quote inside as '\''. Pasted, the word names the path exactly.
std::string ShellWord(const std::wstring& path);
