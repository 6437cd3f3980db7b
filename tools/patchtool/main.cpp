// patchtool: makes and inspects patches for the patcher. Everything but the console lives in the
// libraries beside this file, where the tests drive it.

#include "filesystem/CommandLine.h"
#include "filesystem/Console.h"
#include "filesystem/ExecutablePath.h"
#include "filesystem/FileSizeLimit.h"
#include "tools/patchtool/Patchtool.h"

#include "NativeFileSystem.h"

namespace {

// Standard output or error. After a write fails nothing more is tried: what followed would be
// missing its beginning.
class CConsoleSink : public CTextSink {
public:
    explicit CConsoleSink(ConsoleStream consoleStream) : stream(consoleStream) {}
    void Write(std::string_view text) override {
        if (!failure) {
            failure = WriteConsoleText(stream, text);
        }
    }
    std::error_code Failure() const override { return failure; }

private:
    ConsoleStream stream;
    std::error_code failure;
};

} // namespace

int main(int argc, char** argv) {
    // A write cut short by a file-size limit is reported like a full disk, and the output removed.
    FailWritesBeyondFileSizeLimit();
    CNativeFileSystem fileSystem;
    CConsoleSink out(ConsoleStream::Output);
    CConsoleSink err(ConsoleStream::Error);
    ToolContext context{fileSystem, out, err, GetExecutablePath(), IsTerminal(ConsoleStream::Error)};
    return RunPatchtool(GetCommandLineArguments(argc, argv), context);
}
