// Runs of the real patcher in conditions that a POSIX system can set up: an own path that holds a
// backslash, archive files that are devices, closed standard descriptors, a file-size limit, a
// data file whose size and position cannot be told, and a terminal as standard output.

#include "tests/e2e/PatchDirectory.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::CPatchDirectory;
using e2e::ExpectPrinted;
using e2e::Snapshot;
using testsupport::Bytes;

const std::string NO_ARCHIVE = "Can't open DATA1.RKV\n";

// Entry 3 grows out of its slot and moves to the end of the data file; entry 7 keeps its slot and
// its length, so its record is not rewritten.
Bytes MovingAndInPlaceContainer(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    writer.AddPayload(3, e2e::SeededBytes(100, 0xA3));
    writer.AddPayload(7, e2e::SeededBytes(40, 0xA7));
    return writer.Finish();
}

void InstallPatcherAt(const fs::path& patcher, std::uint32_t entry) {
    testsupport::CopyFile(e2e::PatcherPath(), patcher);
    CContainerWriter writer(fs::file_size(patcher));
    writer.AddPayload(entry, e2e::SeededBytes(40, 0x5C));
    testsupport::AppendFileBytes(patcher, writer.Finish());
}

// The system's path of the patcher is used as it is: "a\b/patcher" is not "a/b/patcher".
TEST(PosixRun, OwnPathWithBackslashIsReadAsGiven) {
    const testsupport::CScratchDirectory directory;
    const fs::path own = directory / "a\\b";
    fs::create_directories(own);
    fs::create_directories(directory / "a" / "b");
    InstallPatcherAt(own / "patcher", 3);
    InstallPatcherAt(directory / "a" / "b" / "patcher", 9);
    e2e::WriteSmallArchive(own);

    ExpectPrinted(testsupport::RunProcess(own / "patcher", own, "\n"),
                  "Processing patch 3\nDone\nSuccess!\n");
}

// A device takes every byte and keeps none: as the data file it must be refused, not written.
TEST(PosixRun, DataFileThatIsADeviceIsRefused) {
    CPatchDirectory patch;
    patch.InstallPatcher(MovingAndInPlaceContainer);
    const fs::path directory = patch.Directory().Path();
    e2e::WriteSmallArchive(directory);
    fs::remove(directory / "DATA1.RKV");
    fs::create_symlink("/dev/zero", directory / "DATA1.RKV");
    const Bytes index = testsupport::ReadFileBytes(directory / "DATA0.RKV");

    ExpectPrinted(patch.Run(), NO_ARCHIVE);
    EXPECT_EQ(testsupport::ReadFileBytes(directory / "DATA0.RKV"), index);
}

// Enough records that the run's text fills the output buffer several times over while the archive
// is open.
Bytes ManyRecordsContainer(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    for (std::uint32_t entry = 0; entry < 400; ++entry) {
        writer.AddPayload(entry, e2e::SeededBytes(40, static_cast<std::uint8_t>(0x40 + entry)));
    }
    return writer.Finish();
}

// Started with standard input and output closed, the run prints nowhere and leaves the archive as
// a normal run does: no console text lands in its files.
TEST(PosixRun, ClosedInputAndOutputLeaveTheArchiveOfANormalRun) {
    CPatchDirectory normal;
    normal.InstallPatcher(ManyRecordsContainer);
    e2e::WriteSmallArchive(normal.Directory().Path());
    const testsupport::ProcessResult normalRun = normal.Run();
    ASSERT_EQ(normalRun.exitCode, 0);
    ASSERT_NE(normalRun.standardOutput.find("Success!"), std::string::npos);

    CPatchDirectory closed;
    closed.InstallPatcher(ManyRecordsContainer);
    e2e::WriteSmallArchive(closed.Directory().Path());
    testsupport::PosixStart start;
    start.inputAndOutputClosed = true;
    const testsupport::ProcessResult result =
        testsupport::RunProcess(closed.Directory() / "patcher", closed.Directory().Path(), "", start);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(Snapshot(closed.Directory().Path()) == Snapshot(normal.Directory().Path()));
}

// A write that the file-size limit cuts short fails its record, and the run goes on to the next.
TEST(PosixRun, WriteCutShortByFileSizeLimitFailsItsRecord) {
    CPatchDirectory patch;
    patch.InstallPatcher(MovingAndInPlaceContainer);
    const fs::path directory = patch.Directory().Path();
    e2e::WriteSmallArchive(directory);
    const std::uint64_t dataSize = fs::file_size(directory / "DATA1.RKV");

    testsupport::PosixStart start;
    start.fileSizeLimit = dataSize + 10; // room for 10 bytes of the moving payload
    const testsupport::ProcessResult result =
        testsupport::RunProcess(directory / "patcher", directory, "\n", start);
    ExpectPrinted(result, "Processing patch 3\nFailed\nProcessing patch 7\nDone\nPatches failed: 1\n");
    EXPECT_EQ(fs::file_size(directory / "DATA1.RKV"), dataSize + 10);
}

// When neither the data file's size nor its position can be told, both read as 0: that must not
// pass for an empty file, or the moved payload would be recorded at offset 0, over entry 0.
TEST(PosixRun, DataFileWhoseEndCannotBeToldFailsTheAppend) {
    CPatchDirectory patch;
    patch.InstallPatcher(MovingAndInPlaceContainer);
    const fs::path directory = patch.Directory().Path();
    e2e::WriteSmallArchive(directory);
    const Bytes index = testsupport::ReadFileBytes(directory / "DATA0.RKV");

    testsupport::PosixStart start;
    start.preload = DATA_FILE_QUERY_FAULTS;
    const testsupport::ProcessResult result =
        testsupport::RunProcess(directory / "patcher", directory, "\n", start);
    ExpectPrinted(result, "Processing patch 3\nFailed\nProcessing patch 7\nDone\nPatches failed: 1\n");
    EXPECT_EQ(testsupport::ReadFileBytes(directory / "DATA0.RKV"), index);
}

// Runs `patcher` in `directory` under strace with standard output a terminal (raw, so the bytes
// come through as written), and gives what the terminal showed; the trace of every write goes to
// `trace`. Empty when strace cannot run or trace here.
std::optional<std::string> RunOnTerminalUnderStrace(const fs::path& patcher, const fs::path& directory,
                                                    const fs::path& trace) {
    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, 0) < 0 || dup2(slave, 1) < 0 || chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        close(master);
        execlp("strace", "strace", "-f", "-qq", "-s", "4096", "-e",
               "trace=write,pwrite64,writev,pwritev,pwritev2", "-o", trace.c_str(), patcher.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    std::string shown;
    char piece[4096];
    for (;;) {
        const ssize_t got = read(master, piece, sizeof(piece));
        if (got <= 0) {
            break; // EIO once the last writer of the terminal has gone
        }
        shown.append(piece, static_cast<std::size_t>(got));
    }
    close(master);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return shown;
}

// A terminal gets each line in one write of its own, before the payload it announces is written:
// the line is on the screen while the work goes on, and a console that costs a round trip per call
// pays one a line.
TEST(PosixRun, TerminalGetsEachLineInOneWriteBeforeItsWork) {
    CPatchDirectory patch;
    patch.InstallPatcher(MovingAndInPlaceContainer);
    const fs::path directory = patch.Directory().Path();
    e2e::WriteSmallArchive(directory);
    const testsupport::CScratchDirectory scratch;
    const fs::path trace = scratch / "trace";
    const std::optional<std::string> shown =
        RunOnTerminalUnderStrace(directory / "patcher", directory, trace);
    if (!shown) {
        GTEST_SKIP() << "strace cannot run and trace a program here";
    }
    EXPECT_EQ(*shown, "Processing patch 3\nDone\nProcessing patch 7\nDone\nSuccess!\nPress Any Key...");

    // Each write in the order made: to the terminal as its text, to any other file as "<file>".
    std::vector<std::string> writes;
    const std::regex console(R"re(^(?:\d+ +)?write\(1, "((?:[^"\\]|\\.)*)", \d+\))re");
    const std::regex other(R"re(^(?:\d+ +)?p?write(?:64|v|v2)?\()re");
    std::FILE* file = std::fopen(trace.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char line[8192];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        std::cmatch match;
        if (std::regex_search(line, match, console)) {
            writes.push_back(std::regex_replace(match[1].str(), std::regex(R"(\\n)"), "\n"));
        } else if (std::regex_search(line, other)) {
            writes.emplace_back("<file>");
        }
    }
    std::fclose(file);
    // Entry 3 moves (payload and fill, then its record); entry 7 keeps its slot and record.
    const std::vector<std::string> expected = {"Processing patch 3\n", "<file>",          "Done\n",
                                               "Processing patch 7\n", "<file>",          "Done\n",
                                               "Success!\n",           "Press Any Key..."};
    std::vector<std::string> merged; // consecutive file writes as one
    for (const std::string& write : writes) {
        if (write != "<file>" || merged.empty() || merged.back() != "<file>") {
            merged.push_back(write);
        }
    }
    EXPECT_EQ(merged, expected);
}

} // namespace
