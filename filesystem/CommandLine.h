#pragma once

#include <string>
#include <vector>

// The program's arguments after its own name, as wide text. On Windows they come from the wide
// command line, so every name the platform can hold arrives whole; on POSIX each byte argument is
// decoded the way the file layer decodes names, so it names the same file again. `argc` and `argv`
// are main's.
std::vector<std::wstring> GetCommandLineArguments(int argc, char** argv);
