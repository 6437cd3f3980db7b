#pragma once

#include "tests/support/Process.h"
#include "tools/patchtool/commandline/Verb.h" // the exit statuses

#include <filesystem>
#include <string>
#include <vector>

class CFileSystem;

namespace tooltest {

// What one run of patchtool gave.
struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A path as a command-line argument: UTF-8.
std::string Arg(const std::filesystem::path& path);

// Runs patchtool's logic in this process on the native file system, as the installed tool would
// run from `toolDirectory` (where it finds the default patcher).
ToolResult RunTool(const std::vector<std::string>& arguments,
                   const std::filesystem::path& toolDirectory = testsupport::OwnExecutableDirectory());
// The same on a file system of the test's choice.
ToolResult RunTool(CFileSystem& fileSystem, const std::vector<std::string>& arguments,
                   const std::filesystem::path& toolDirectory = testsupport::OwnExecutableDirectory());

// RunTool with standard error taken for a terminal, where work draws its progress line from its
// start (a real run waits a second).
ToolResult RunToolOnTerminal(const std::vector<std::string>& arguments);

// Runs the built patchtool executable in `workingDirectory`.
ToolResult RunToolProcess(const std::vector<std::string>& arguments,
                          const std::filesystem::path& workingDirectory = std::filesystem::current_path());

// The built patcher and patchtool beside the test executable.
std::filesystem::path PatcherPath();
std::filesystem::path PatchtoolPath();

// The line that list and check print first for a patch of the built patcher that build did not
// name: the patcher's own name and version on Windows; nothing for a Linux patch.
std::string PatcherNamingLine();

// The names in `directory`, sorted, for checking that nothing was left behind.
std::vector<std::string> Listing(const std::filesystem::path& directory);

} // namespace tooltest
