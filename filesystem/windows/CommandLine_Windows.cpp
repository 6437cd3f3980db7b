#include "filesystem/CommandLine.h"

#include <windows.h>

#include <shellapi.h>

std::vector<std::wstring> GetCommandLineArguments(int, char**) {
    // The narrow arguments hold only what the ANSI code page can say, so they are not used.
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    if (words == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.emplace_back(words[i]);
    }
    LocalFree(words);
    return arguments;
}
