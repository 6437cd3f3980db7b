#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    bool started = false; // false: the program could not be started; nothing below holds
    // The status the program exited with; on POSIX a program ended by a signal gives minus the
    // signal's number.
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
    // POSIX: the program's largest resident set, in bytes; 0 on Windows.
    std::uint64_t peakResidentBytes = 0;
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

// The same with command-line arguments, each UTF-8 text that reaches the program as one argument
// whatever it holds (spaces, quotes, characters beyond ASCII; on Windows as wide text).
ProcessResult RunProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput = {},
                         OwnFile ownFile = OwnFile::Reachable);

#ifndef _WIN32
// Conditions a POSIX program can be started under, as a shell would set them up.
struct PosixStart {
    std::uint64_t fileSizeLimit = 0; // bytes that any file may grow to (`prlimit --fsize`); 0: none
    // The program starts with descriptors 0 and 1 closed (`0<&- 1>&-`); nothing is fed or collected
    // but its standard error.
    bool inputAndOutputClosed = false;
    // A shared library loaded into the program ahead of the C library (LD_PRELOAD); empty: none.
    std::filesystem::path preload;
    // Where standard output goes. Pipe: collected into `standardOutput`. Terminal: a pseudo-terminal
    // in raw mode, which passes the bytes on as written, read while the program runs (a full
    // terminal would stop it) and collected the same way. NullDevice: a character device that is no
    // terminal. File: `outputFile`, made or emptied, and nothing collected.
    enum class Output { Pipe, Terminal, NullDevice, File };
    Output output = Output::Pipe;
    std::filesystem::path outputFile;
    // Bytes of memory the program may lock, with no right to more, as an ordinary account
    // (`RLIMIT_MEMLOCK`, and `CAP_IPC_LOCK` gone from the bounding set when run as root); 0: the
    // account's own.
    std::uint64_t lockedMemoryLimit = 0;
};

ProcessResult RunProcess(const std::filesystem::path& executable,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput,
                         const PosixStart& start);
ProcessResult RunProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput,
                         const PosixStart& start);
#endif

// A program left running in the background, for a test that talks to it while it runs: its
// standard input and output are pipes to the test.
class CBackgroundProcess {
public:
    // Starts `executable` with no arguments in `workingDirectory`.
    CBackgroundProcess(const std::filesystem::path& executable,
                       const std::filesystem::path& workingDirectory);
    // Ends the program if it still runs; once this returns, the program writes to no file any more.
    ~CBackgroundProcess();
    CBackgroundProcess(const CBackgroundProcess&) = delete;
    CBackgroundProcess& operator=(const CBackgroundProcess&) = delete;

    bool Started() const;
    // The next line that the program prints, without its line end; empty once its output has ended.
    std::string ReadLine();
    // Sends `standardInput` and then end of input, and waits for the program to exit; gives the
    // status it exited with, or -1.
    int Finish(const std::string& standardInput);

private:
    struct CState;
    std::unique_ptr<CState> state;
};

// The directory that holds the running test executable.
std::filesystem::path OwnExecutableDirectory();

// The file name of an executable of this platform: `baseName` with the platform's suffix.
std::string ExecutableFileName(const std::string& baseName);

// Text as a text-mode program of this platform writes it: "\n" becomes "\r\n" where the runtime
// translates line ends.
std::string ConsoleText(const std::string& text);

} // namespace testsupport
