#include "Process.h"

#include "ScratchFiles.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

// Closes the descriptor it holds when it goes or when told to.
class CDescriptor {
public:
    CDescriptor() = default;
    ~CDescriptor() { Close(); }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;

    int& Get() { return fd; }
    int Value() const { return fd; }
    void Close() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

private:
    int fd = -1;
};

struct CPipe {
    CDescriptor read;
    CDescriptor write;
    bool Open() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read.Get() = ends[0];
        write.Get() = ends[1];
        return true;
    }
};

// Opens where the program's standard output goes: `child` is the end the program writes to, and
// `collected` the end read while it runs, if its output is collected.
bool OpenStandardOutput(const PosixStart& start, CDescriptor& child, CDescriptor& collected) {
    switch (start.output) {
    case PosixStart::Output::Pipe: {
        CPipe pipe;
        if (!pipe.Open()) {
            return false;
        }
        std::swap(collected.Get(), pipe.read.Get());
        std::swap(child.Get(), pipe.write.Get());
        return true;
    }
    case PosixStart::Output::Terminal: {
        termios raw{};
        cfmakeraw(&raw);
        return openpty(&collected.Get(), &child.Get(), nullptr, &raw, nullptr) == 0 &&
               fcntl(collected.Value(), F_SETFD, FD_CLOEXEC) == 0 &&
               fcntl(child.Value(), F_SETFD, FD_CLOEXEC) == 0;
    }
    case PosixStart::Output::NullDevice:
        child.Get() = open("/dev/null", O_WRONLY | O_CLOEXEC);
        return child.Value() >= 0;
    case PosixStart::Output::File:
        child.Get() = open(start.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return child.Value() >= 0;
    }
    return false;
}

// The environment of the test with the library of `start.preload`, if any, loaded into the program.
// A program built with AddressSanitizer refuses to start when a library is loaded before its
// runtime unless told that this is meant.
class CEnvironment {
public:
    explicit CEnvironment(const PosixStart& start) {
        std::string sanitizerOptions = "ASAN_OPTIONS=";
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (start.preload.empty()) {
                strings.emplace_back(*variable);
            } else if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) == 0) {
                sanitizerOptions = std::string(*variable) + ":";
            } else if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) {
                strings.emplace_back(*variable);
            }
        }
        if (!start.preload.empty()) {
            strings.push_back("LD_PRELOAD=" + std::filesystem::absolute(start.preload).string());
            strings.push_back(sanitizerOptions + "verify_asan_link_order=0");
        }
        for (std::string& variable : strings) {
            pointers.push_back(variable.data());
        }
        pointers.push_back(nullptr);
    }

    char* const* Get() const { return pointers.data(); }

private:
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// Runs in the child between fork and exec, so it may only make async-signal-safe calls.
// With `image` of zero or more, runs the program from that descriptor rather than from its path.
[[noreturn]] void StartChild(const char* program, char* const* argv, int image, const char* directory, int in,
                             int out, int err, int report, const PosixStart& start,
                             char* const* environment) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    const rlimit fileSize{start.fileSizeLimit, start.fileSizeLimit};
    const rlimit lockedMemory{start.lockedMemoryLimit, start.lockedMemoryLimit};
    // Root keeps no right to pass the limit after exec once the right is gone from the bounding set.
    if (chdir(directory) == 0 && dup2(in, STDIN_FILENO) >= 0 && dup2(out, STDOUT_FILENO) >= 0 &&
        dup2(err, STDERR_FILENO) >= 0 &&
        (start.fileSizeLimit == 0 || setrlimit(RLIMIT_FSIZE, &fileSize) == 0) &&
        (start.lockedMemoryLimit == 0 ||
         (setrlimit(RLIMIT_MEMLOCK, &lockedMemory) == 0 &&
          (geteuid() != 0 || prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0) == 0)))) {
        if (start.inputAndOutputClosed) {
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
        }
        if (image >= 0) {
            fexecve(image, argv, environment);
        } else {
            execve(program, argv, environment);
        }
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(report, &error, sizeof(error));
    _exit(127);
}

// Feeds the input and drains both outputs together, so a child that writes much before it reads
// cannot stall on a full pipe.
void Exchange(const std::string& input, CDescriptor& in, CDescriptor& out, CDescriptor& err,
              ProcessResult& result) {
    std::size_t sent = 0;
    if (input.empty()) {
        in.Close();
    }
    while (out.Value() >= 0 || err.Value() >= 0) {
        pollfd watched[3] = {{in.Value(), POLLOUT, 0}, {out.Value(), POLLIN, 0}, {err.Value(), POLLIN, 0}};
        if (poll(watched, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[0].revents != 0) {
            const ssize_t written = write(in.Value(), input.data() + sent, input.size() - sent);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
            }
            if (written < 0 || sent == input.size()) {
                in.Close(); // a child that has stopped reading gets no more
            }
        }
        CDescriptor* sources[2] = {&out, &err};
        std::string* sinks[2] = {&result.standardOutput, &result.standardError};
        for (int i = 0; i < 2; ++i) {
            if (watched[i + 1].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(sources[i]->Value(), buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                sources[i]->Close();
            }
        }
    }
}

// An anonymous file in memory holding the program: the kernel names it "/memfd:... (deleted)",
// which no open can reach. Not close-on-exec, so the child can run from it.
bool CopyToMemory(const std::string& program, CDescriptor& image) {
    const Bytes bytes = ReadFileBytes(program);
    image.Get() = memfd_create("program", 0);
    return image.Value() >= 0 &&
           write(image.Value(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Waits for the child and tells how it ended: its exit status, or minus the signal that ended it,
// and its largest resident set; false when it cannot be waited for.
bool WaitForChild(pid_t child, int& exitCode, std::uint64_t* peakResidentBytes = nullptr) {
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    if (peakResidentBytes != nullptr) {
        *peakResidentBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024; // ru_maxrss counts KiB
    }
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exitCode = -WTERMSIG(status);
    }
    return true;
}

// The program's name and then `arguments`, made before a fork: the child may not allocate.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

ProcessResult Run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                  const std::filesystem::path& workingDirectory, const std::string& standardInput,
                  OwnFile ownFile, const PosixStart& start) {
    ProcessResult result;
    // A child that exits before taking all its input must fail the write, not kill the test.
    signal(SIGPIPE, SIG_IGN);

    CPipe in, err, report;
    CDescriptor out, collected;
    if (!in.Open() || !OpenStandardOutput(start, out, collected) || !err.Open() || !report.Open()) {
        return result;
    }
    const std::string program = std::filesystem::absolute(executable).string();
    const std::string directory = workingDirectory.string();
    const CEnvironment environment(start);
    const std::vector<char*> argv = ArgumentVector(program, arguments);
    CDescriptor image;
    if (ownFile == OwnFile::Unreachable && !CopyToMemory(program, image)) {
        return result;
    }

    const pid_t child = fork();
    if (child < 0) {
        return result;
    }
    if (child == 0) {
        StartChild(program.c_str(), argv.data(), image.Value(), directory.c_str(), in.read.Value(),
                   out.Value(), err.write.Value(), report.write.Value(), start, environment.Get());
    }
    in.read.Close();
    out.Close();
    err.write.Close();
    report.write.Close();

    // The report pipe closes on a successful exec; anything read from it is the reason exec failed.
    int startError = 0;
    ssize_t reported;
    do {
        reported = read(report.read.Value(), &startError, sizeof(startError));
    } while (reported < 0 && errno == EINTR);
    result.started = reported == 0;

    const bool feeds = result.started && !start.inputAndOutputClosed;
    Exchange(feeds ? standardInput : std::string(), in.write, collected, err.read, result);
    if (!WaitForChild(child, result.exitCode, &result.peakResidentBytes)) {
        result.started = false;
    }
    return result;
}

} // namespace

ProcessResult RunProcess(const std::filesystem::path& executable,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput,
                         OwnFile ownFile) {
    return Run(executable, {}, workingDirectory, standardInput, ownFile, PosixStart{});
}

ProcessResult RunProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput,
                         OwnFile ownFile) {
    return Run(executable, arguments, workingDirectory, standardInput, ownFile, PosixStart{});
}

ProcessResult RunProcess(const std::filesystem::path& executable,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput,
                         const PosixStart& start) {
    return Run(executable, {}, workingDirectory, standardInput, OwnFile::Reachable, start);
}

ProcessResult RunProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput,
                         const PosixStart& start) {
    return Run(executable, arguments, workingDirectory, standardInput, OwnFile::Reachable, start);
}

struct CBackgroundProcess::CState {
    pid_t child = -1;
    CPipe in;
    CPipe out;
};

CBackgroundProcess::CBackgroundProcess(const std::filesystem::path& executable,
                                       const std::filesystem::path& workingDirectory)
    : state(std::make_unique<CState>()) {
    signal(SIGPIPE, SIG_IGN);
    CPipe report;
    if (!state->in.Open() || !state->out.Open() || !report.Open()) {
        return;
    }
    const std::string program = std::filesystem::absolute(executable).string();
    const std::string directory = workingDirectory.string();
    const CEnvironment environment{PosixStart{}};
    const std::vector<char*> argv = ArgumentVector(program, {});
    const pid_t child = fork();
    if (child == 0) {
        StartChild(program.c_str(), argv.data(), -1, directory.c_str(), state->in.read.Value(),
                   state->out.write.Value(), STDERR_FILENO, report.write.Value(), PosixStart{},
                   environment.Get());
    }
    state->in.read.Close();
    state->out.write.Close();
    report.write.Close();
    if (child < 0) {
        return;
    }
    state->child = child;
    int startError = 0;
    ssize_t reported;
    do {
        reported = read(report.read.Value(), &startError, sizeof(startError));
    } while (reported < 0 && errno == EINTR);
    if (reported != 0) {
        Finish("");
    }
}

CBackgroundProcess::~CBackgroundProcess() {
    if (state->child > 0) {
        kill(state->child, SIGKILL);
        Finish("");
    }
}

bool CBackgroundProcess::Started() const {
    return state->child > 0;
}

std::string CBackgroundProcess::ReadLine() {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t got = read(state->out.read.Value(), &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || c == '\n') {
            return line;
        }
        line += c;
    }
}

int CBackgroundProcess::Finish(const std::string& standardInput) {
    if (state->child <= 0) {
        return -1;
    }
    std::size_t sent = 0;
    while (sent < standardInput.size()) {
        const ssize_t written =
            write(state->in.write.Value(), standardInput.data() + sent, standardInput.size() - sent);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(written);
    }
    state->in.write.Close();
    state->out.read.Close();
    int exitCode = -1;
    WaitForChild(std::exchange(state->child, -1), exitCode);
    return exitCode;
}

std::string ExecutableFileName(const std::string& baseName) {
    return baseName;
}

std::string ConsoleText(const std::string& text) {
    return text;
}

} // namespace testsupport
