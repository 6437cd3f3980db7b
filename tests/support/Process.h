#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

struct ProcessResult {
    bool started = false; // false: the program could not be started; nothing below holds
    // The status the program exited with; on POSIX a program ended by a signal gives minus the
    // signal's number.
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
};

// Whether the started program can open its own executable file by the path the platform gives it.
enum class OwnFile {
    Reachable,
    // POSIX: it runs from an anonymous copy in memory, whose path names no file. Windows: its file
    // is held open without sharing from before the program's first instruction until it exits.
    Unreachable,
};

// Starts `executable` with no arguments in `workingDirectory`, feeds it `standardInput` and then
// end of input, collects both output streams until the program exits and waits for it.
ProcessResult RunProcess(const std::filesystem::path& executable,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput,
                         OwnFile ownFile = OwnFile::Reachable);

// The directory that holds the running test executable.
std::filesystem::path OwnExecutableDirectory();

// The file name of an executable of this platform: `baseName` with the platform's suffix.
std::string ExecutableFileName(const std::string& baseName);

// Text as a text-mode program of this platform writes it: "\n" becomes "\r\n" where the runtime
// translates line ends.
std::string ConsoleText(const std::string& text);

} // namespace testsupport
