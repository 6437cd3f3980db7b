#include "Process.h"

#include <thread>

#include <windows.h>

namespace testsupport {

namespace {

// Closes the handle it holds when it goes or when told to.
class CHandle {
public:
    CHandle() = default;
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    HANDLE& Get() { return handle; }
    HANDLE Value() const { return handle; }
    void Close() {
        if (handle != nullptr) {
            CloseHandle(handle);
            handle = nullptr;
        }
    }

private:
    HANDLE handle = nullptr;
};

// A pipe whose child end is inherited by the new process and whose own end is not.
struct CPipe {
    CHandle read;
    CHandle write;
    bool Open(bool childReads) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&read.Get(), &write.Get(), &inherit, 0)) {
            return false;
        }
        return SetHandleInformation(childReads ? write.Value() : read.Value(), HANDLE_FLAG_INHERIT, 0) != 0;
    }
};

void Drain(HANDLE source, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(source, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        sink.append(buffer, got);
    }
}

std::wstring Widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// One argument quoted so that the program's command-line splitting gives it back unchanged:
// backslashes count only before a quote, where they are doubled.
std::wstring Quote(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

} // namespace

ProcessResult RunProcess(const std::filesystem::path& executable,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput,
                         OwnFile ownFile) {
    return RunProcess(executable, {}, workingDirectory, standardInput, ownFile);
}

ProcessResult RunProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, const std::string& standardInput,
                         OwnFile ownFile) {
    ProcessResult result;
    CPipe in, out, err;
    if (!in.Open(true) || !out.Open(false) || !err.Open(false)) {
        return result;
    }

    const std::wstring program = std::filesystem::absolute(executable).wstring();
    const std::wstring directory = std::filesystem::absolute(workingDirectory).wstring();
    std::wstring commandLine = L"\"" + program + L"\""; // CreateProcessW may write into it
    for (const std::string& argument : arguments) {
        commandLine += L" " + Quote(Widen(argument));
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read.Value();
    startup.hStdOutput = out.write.Value();
    startup.hStdError = err.write.Value();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, directory.c_str(), &startup,
                        &started)) {
        return result;
    }
    CHandle process, thread, lock;
    process.Get() = started.hProcess;
    thread.Get() = started.hThread;
    if (ownFile == OwnFile::Unreachable) {
        lock.Get() = CreateFileW(program.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (lock.Value() == INVALID_HANDLE_VALUE) {
            lock.Get() = nullptr;
            TerminateProcess(process.Value(), 1);
            return result;
        }
    }
    ResumeThread(thread.Value());
    result.started = true;
    // Only the child may hold its ends, or the reads below would never see the end of output.
    in.read.Close();
    out.write.Close();
    err.write.Close();

    // Both outputs are drained while the input is written, so no pipe can fill up and stall the child.
    std::thread outReader(Drain, out.read.Value(), std::ref(result.standardOutput));
    std::thread errReader(Drain, err.read.Value(), std::ref(result.standardError));
    DWORD sent = 0;
    while (sent < standardInput.size()) {
        DWORD written = 0;
        if (!WriteFile(in.write.Value(), standardInput.data() + sent,
                       static_cast<DWORD>(standardInput.size() - sent), &written, nullptr)) {
            break; // the child stopped reading
        }
        sent += written;
    }
    in.write.Close();
    outReader.join();
    errReader.join();

    WaitForSingleObject(process.Value(), INFINITE);
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.Value(), &exitCode)) {
        result.exitCode = static_cast<int>(exitCode);
    }
    return result;
}

struct CBackgroundProcess::CState {
    CHandle process;
    CHandle thread; // the program's first thread
    CPipe in;
    CPipe out;
};

CBackgroundProcess::CBackgroundProcess(const std::filesystem::path& executable,
                                       const std::filesystem::path& workingDirectory)
    : state(std::make_unique<CState>()) {
    if (!state->in.Open(true) || !state->out.Open(false)) {
        return;
    }
    const std::wstring program = std::filesystem::absolute(executable).wstring();
    const std::wstring directory = std::filesystem::absolute(workingDirectory).wstring();
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = state->in.read.Value();
    startup.hStdOutput = state->out.write.Value();
    startup.hStdError = state->out.write.Value();
    PROCESS_INFORMATION started{};
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       directory.c_str(), &startup, &started)) {
        state->process.Get() = started.hProcess;
        state->thread.Get() = started.hThread;
    }
    state->in.read.Close();
    state->out.write.Close();
}

CBackgroundProcess::~CBackgroundProcess() {
    if (state->process.Value() != nullptr) {
        // A process may count as ended while a write it had under way still lands (so under wine),
        // which would change files after the test saw the program gone. Its thread is therefore first
        // stopped between two calls: its context can be read only once it has stopped. The programs
        // run here write from their first thread alone.
        if (SuspendThread(state->thread.Value()) != static_cast<DWORD>(-1)) {
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL;
            GetThreadContext(state->thread.Value(), &context);
        }
        TerminateProcess(state->process.Value(), 1);
        Finish("");
    }
}

bool CBackgroundProcess::Started() const {
    return state->process.Value() != nullptr;
}

std::string CBackgroundProcess::ReadLine() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(state->out.read.Value(), &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        if (c != '\r') {
            line += c;
        }
    }
    return line;
}

int CBackgroundProcess::Finish(const std::string& standardInput) {
    if (state->process.Value() == nullptr) {
        return -1;
    }
    DWORD written = 0;
    if (!standardInput.empty()) {
        WriteFile(state->in.write.Value(), standardInput.data(), static_cast<DWORD>(standardInput.size()),
                  &written, nullptr);
    }
    state->in.write.Close();
    state->out.read.Close();
    WaitForSingleObject(state->process.Value(), INFINITE);
    DWORD exitCode = 0;
    const bool known = GetExitCodeProcess(state->process.Value(), &exitCode) != FALSE;
    state->process.Close();
    state->thread.Close();
    return known ? static_cast<int>(exitCode) : -1;
}

std::string ExecutableFileName(const std::string& baseName) {
    return baseName + ".exe";
}

std::string ConsoleText(const std::string& text) {
    std::string translated;
    translated.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') {
            translated += '\r';
        }
        translated += c;
    }
    return translated;
}

} // namespace testsupport
