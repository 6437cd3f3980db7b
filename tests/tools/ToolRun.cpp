/*
 * Runs patchtool for the tests either inside the test process or as the built executable in a
 * child process. The in-process calls differ in file system, tool directory and whether standard
 * error counts as a terminal; they meet in RunToolWith, which hands RunPatchtool two string sinks
 * and reads them once it returns. Both ways fill the same ToolResult, so a test checks status and
 * text alike.
 */
#include "ToolRun.h"

#include "filesystem/NativePath.h"
#include "tests/support/ScratchFiles.h"
#include "tools/patchtool/Patchtool.h"
#include "tools/patchtool/text/Utf8.h"

#include "NativeFileSystem.h"

#include <algorithm>

namespace tooltest {

namespace {

class CStringSink : public CTextSink {
public:
    void Write(std::string_view text) override { collected += text; }
    std::string collected;
};

} // namespace

std::string Arg(const std::filesystem::path& path) {
    // u8string() gives UTF-8 on each platform, but as char8_t, which std::string does not take
    // directly; hence the copy through iterators.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

ToolResult RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& toolDirectory) {
    CNativeFileSystem fileSystem;
    return RunTool(fileSystem, arguments, toolDirectory);
}

namespace {

ToolResult RunToolWith(CFileSystem& fileSystem, const std::vector<std::string>& arguments,
                       const std::filesystem::path& toolDirectory, bool errorIsTerminal) {
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments) {
        // value() throws when FromUtf8 gives nothing, so such an argument fails the test here and
        // never reaches RunPatchtool. RunToolProcess passes its arguments on without this step.
        wide.push_back(FromUtf8(argument).value());
    }
    CStringSink out, err;
    ToolContext context{fileSystem, out, err,
                        FromNativePath(toolDirectory / testsupport::ExecutableFileName("patchtool")),
                        errorIsTerminal};
    // On the test's terminal the progress line comes at once, however short the work.
    context.progressDelay = std::chrono::steady_clock::duration::zero();
    ToolResult result;
    result.status = RunPatchtool(wide, context);
    result.out = out.collected;
    result.err = err.collected;
    return result;
}

} // namespace

ToolResult RunTool(CFileSystem& fileSystem, const std::vector<std::string>& arguments,
                   const std::filesystem::path& toolDirectory) {
    return RunToolWith(fileSystem, arguments, toolDirectory, false);
}

ToolResult RunToolOnTerminal(const std::vector<std::string>& arguments) {
    CNativeFileSystem fileSystem;
    return RunToolWith(fileSystem, arguments, testsupport::OwnExecutableDirectory(), true);
}

ToolResult RunToolProcess(const std::vector<std::string>& arguments,
                          const std::filesystem::path& workingDirectory) {
    const testsupport::ProcessResult run =
        testsupport::RunProcess(PatchtoolPath(), arguments, workingDirectory);
    ToolResult result;
    // A process that did not start has no exit code; -1 marks that, as in a fresh ToolResult.
    result.status = run.started ? run.exitCode : -1;
    // Compared as the program means it: the C runtime's line ends taken back.
    for (const auto& [from, to] :
         {std::pair{&run.standardOutput, &result.out}, {&run.standardError, &result.err}}) {
        for (std::size_t i = 0; i < from->size(); ++i) {
            // Drops a '\r' only when '\n' follows directly: "a\r\n" becomes "a\n", "\r\r\n"
            // becomes "\r\n", and a lone or final '\r' stays. The bound on i + 1 covers a '\r' in
            // last place.
            if (!((*from)[i] == '\r' && i + 1 < from->size() && (*from)[i + 1] == '\n')) {
                *to += (*from)[i];
            }
        }
    }
    return result;
}

std::filesystem::path PatcherPath() {
    return testsupport::OwnExecutableDirectory() / testsupport::ExecutableFileName("patcher");
}

std::string PatcherNamingLine() {
    const testsupport::Bytes patcher = testsupport::ReadFileBytes(PatcherPath());
    // "MZ" opens a Windows executable. The size is tested first so that an empty or one-byte file
    // is not indexed past its end.
    if (patcher.size() < 2 || patcher[0] != 'M' || patcher[1] != 'Z') {
        return "";
    }
    return "version information: name \"Patcher\", version \"" PATCHTOOL_VERSION
           "\", file name \"patcher.exe\"\n";
}

std::filesystem::path PatchtoolPath() {
    return testsupport::OwnExecutableDirectory() / testsupport::ExecutableFileName("patchtool");
}

std::vector<std::string> Listing(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(directory)) {
        names.push_back(Arg(item.path().filename()));
    }
    // directory_iterator promises no order, so tests could not compare against a fixed list
    // without this.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tooltest
