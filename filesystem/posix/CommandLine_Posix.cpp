/*
 * Decodes the arguments after the program name from kernel bytes into wide strings.
 */
#include "filesystem/CommandLine.h"

#include "PathEncoding.h"

std::vector<std::wstring> GetCommandLineArguments(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(DecodePath(argv[i]));
    }
    return arguments;
}
