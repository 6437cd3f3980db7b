// Outputs in folders that others may write to: a name taken at the temporary's place never
// receives the output, a file that appears before the rename is not replaced, and what is not a
// regular file, or is patchtool itself, is never replaced, --force or not.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"

#include "NativeFileSystem.h"
#include "filesystem/NativePath.h"
#include "tests/faultfs/FaultFileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using tooltest::Arg;
using tooltest::Listing;

const Bytes PAYLOAD(300, 0x42);
const Bytes LATE = {'l', 'a', 't', 'e'};

// A scratch folder with a payload, and the arguments of a build that writes `out` there.
struct BuildFolder {
    BuildFolder() { testsupport::WriteFileBytes(scratch / "p.bin", PAYLOAD); }
    std::vector<std::string> Build(const fs::path& out, bool force) const {
        std::vector<std::string> arguments = {"build", "-o", Arg(out), "3=" + Arg(scratch / "p.bin")};
        if (force) {
            arguments.push_back("--force");
        }
        return arguments;
    }
    // The patch that a build writes: the patcher and its payload.
    static bool IsPatch(const fs::path& file) {
        return fs::file_size(file) > fs::file_size(tooltest::PatcherPath()) + PAYLOAD.size();
    }
    fs::path Out() const { return scratch / testsupport::ExecutableFileName("out"); }
    testsupport::CScratchDirectory scratch;
};

// Puts something at the name of every temporary before it is created: what an attacker who
// guessed the name would plant. The output must go to another name and the planted one stay.
class CPlantingFileSystem : public CNativeFileSystem {
public:
    explicit CPlantingFileSystem(std::function<void(const fs::path&)> setPlant)
        : plant(std::move(setPlant)) {}
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) override {
        if (path != nullptr && (flags & FILE_MODE_NEW) != 0 && planted.size() < 2) {
            planted.push_back(*ToNativePath(path));
            plant(planted.back());
        }
        return CNativeFileSystem::OpenFile(path, flags);
    }
    std::vector<fs::path> planted;

private:
    std::function<void(const fs::path&)> plant;
};

struct PlantCase {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
};

void PrintTo(const PlantCase& c, std::ostream* out) {
    *out << c.name;
}

class PlantedTemporary : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedTemporary, NeverReceivesTheOutput) {
    const BuildFolder folder;
    const fs::path victim = folder.scratch / "victim";
    CPlantingFileSystem fileSystem([&](const fs::path& at) { GetParam().plant(at, victim); });
    const auto result = tooltest::RunTool(fileSystem, folder.Build(folder.Out(), false));
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(fileSystem.planted.size(), 2u) << "the first name taken, the second planted over too";
    EXPECT_TRUE(BuildFolder::IsPatch(folder.Out()));
    EXPECT_FALSE(fs::exists(victim)) << "the output went through a planted link";
    for (const fs::path& planted : fileSystem.planted) {
        std::error_code error;
        EXPECT_TRUE(fs::exists(fs::symlink_status(planted, error))) << planted;
        if (fs::is_regular_file(fs::symlink_status(planted, error))) {
            EXPECT_EQ(testsupport::ReadFileBytes(planted), LATE);
        }
    }
}

const PlantCase PLANTS[] = {
    {"File", [](const fs::path& at, const fs::path&) { testsupport::WriteFileBytes(at, LATE); }},
#ifndef _WIN32
    {"DanglingLink", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
#endif
};

INSTANTIATE_TEST_SUITE_P(Outputs, PlantedTemporary, ::testing::ValuesIn(PLANTS),
                         [](const auto& param) { return std::string(param.param.name); });

// The ways of renaming without replacing that a file system lacks: none (ext4, tmpfs), the
// platform's own move, hard links, or both (exFAT and FAT through FUSE), which leaves the claim.
struct LackCase {
    const char* name;
    std::vector<MoveWay> lacked;
};

void PrintTo(const LackCase& c, std::ostream* out) {
    *out << c.name;
}

const LackCase LACKS[] = {
    {"EveryWay", {}},
    {"NoMoveIfNameFree", {MoveWay::MoveIfNameFree}},
    {"NoHardLinks", {MoveWay::HardLink}},
    {"NeitherMoveNorLinks", {MoveWay::MoveIfNameFree, MoveWay::HardLink}},
};

class Lacking : public ::testing::TestWithParam<LackCase> {
protected:
    void SetUp() override {
        faultfs::Reset();
        for (const MoveWay way : GetParam().lacked) {
            faultfs::Lack(way);
        }
    }
    void TearDown() override { faultfs::Reset(); }
};

// Makes a file appear at the target just before the finished output is moved there.
class CLateFileSystem : public CFaultFileSystem {
public:
    MoveResult MoveIfNameFree(const wchar_t* from, const wchar_t* to) override {
        Plant(to);
        return CFaultFileSystem::MoveIfNameFree(from, to);
    }
    ErrorOr<void> MoveReplacing(const wchar_t* from, const wchar_t* to) override {
        Plant(to);
        return CFaultFileSystem::MoveReplacing(from, to);
    }

private:
    void Plant(const wchar_t* to) {
        if (!planted) {
            testsupport::WriteFileBytes(*ToNativePath(to), LATE);
            planted = true;
        }
    }
    bool planted = false;
};

using OutputOnFileSystem = Lacking;

TEST_P(OutputOnFileSystem, IsWrittenWholeAndLeavesNothingElse) {
    const BuildFolder folder;
    CFaultFileSystem fileSystem;
    const auto result = tooltest::RunTool(fileSystem, folder.Build(folder.Out(), false));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(BuildFolder::IsPatch(folder.Out()));
    EXPECT_EQ(Listing(folder.scratch.Path()),
              (std::vector<std::string>{folder.Out().filename().string(), "p.bin"}));
}

TEST_P(OutputOnFileSystem, LateFileIsNotReplacedWithoutForce) {
    const BuildFolder folder;
    CLateFileSystem fileSystem;
    const auto result = tooltest::RunTool(fileSystem, folder.Build(folder.Out(), false));
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.err, "patchtool: '" + Arg(folder.Out()) +
                              "' appeared while it was written; give --force to replace it\n");
    EXPECT_EQ(testsupport::ReadFileBytes(folder.Out()), LATE);
    EXPECT_EQ(Listing(folder.scratch.Path()),
              (std::vector<std::string>{folder.Out().filename().string(), "p.bin"}));
}

TEST_P(OutputOnFileSystem, LateFileIsReplacedWithForce) {
    const BuildFolder folder;
    CLateFileSystem fileSystem;
    const auto result = tooltest::RunTool(fileSystem, folder.Build(folder.Out(), true));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(BuildFolder::IsPatch(folder.Out()));
    EXPECT_EQ(Listing(folder.scratch.Path()),
              (std::vector<std::string>{folder.Out().filename().string(), "p.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputOnFileSystem, ::testing::ValuesIn(LACKS),
                         [](const auto& param) { return std::string(param.param.name); });

class OutputWithoutMoveOrLinks : public Lacking {};

// Where even the rename over its own claim is refused, the message says that no way was left, and
// neither the claim nor the temporary stays.
TEST_P(OutputWithoutMoveOrLinks, NamesTheFileSystemsLimitWhereNoWayIsLeft) {
    const BuildFolder folder;
    faultfs::StartCounting();
    faultfs::FailEach(FaultOperation::Rename);
    CFaultFileSystem fileSystem;
    const auto result = tooltest::RunTool(fileSystem, folder.Build(folder.Out(), false));
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.err, "patchtool: cannot rename the finished output to '" + Arg(folder.Out()) +
                              "': this file system refuses every way of renaming a file without replacing "
                              "another (its own, a hard link, and a rename over a name claimed first)\n");
    EXPECT_EQ(Listing(folder.scratch.Path()), (std::vector<std::string>{"p.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputWithoutMoveOrLinks, ::testing::Values(LACKS[3]),
                         [](const auto& param) { return std::string(param.param.name); });

#ifndef _WIN32
// The number of a process that has ended.
std::uint32_t GoneProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return static_cast<std::uint32_t>(child);
}

std::string ClaimOf(std::uint32_t process) {
    return "name claimed by process " + std::to_string(process) + " for a file moved here\n";
}

// What lies at the target before a run: a claim that a killed run left is removed, with a notice;
// anything else stays and refuses the output as any existing file does.
struct ClaimCase {
    const char* name;
    std::function<std::string(std::uint32_t gone)> content;
    bool removed;
};

void PrintTo(const ClaimCase& c, std::ostream* out) {
    *out << c.name;
}

class ClaimAtTarget : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimAtTarget, IsRemovedOnlyWhenItsRunIsGone) {
    const BuildFolder folder;
    const std::uint32_t gone = GoneProcess();
    const std::string content = GetParam().content(gone);
    testsupport::WriteFileBytes(folder.Out(), Bytes(content.begin(), content.end()));
    const auto result = tooltest::RunTool(folder.Build(folder.Out(), false));
    if (GetParam().removed) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "patchtool: removed '" + Arg(folder.Out()) +
                                  "', the name's claim left by an earlier run (process " +
                                  std::to_string(gone) + ") that ended before it finished\n");
        EXPECT_TRUE(BuildFolder::IsPatch(folder.Out()));
    } else {
        EXPECT_EQ(result.status, EXIT_FAILED);
        EXPECT_EQ(result.err,
                  "patchtool: '" + Arg(folder.Out()) + "' already exists; give --force to replace it\n");
        EXPECT_EQ(testsupport::ReadFileBytes(folder.Out()), Bytes(content.begin(), content.end()));
    }
}

const ClaimCase CLAIMS[] = {
    {"OfAGoneRun", [](std::uint32_t gone) { return ClaimOf(gone); }, true},
    {"OfARunningProcess", [](std::uint32_t) { return ClaimOf(static_cast<std::uint32_t>(getppid())); },
     false},
    {"WithMoreText", [](std::uint32_t gone) { return ClaimOf(gone) + "and a user's line\n"; }, false},
    {"WithAnotherNumberForm", [](std::uint32_t gone) { return ClaimOf(gone).insert(24, "0"); }, false},
};

INSTANTIATE_TEST_SUITE_P(Outputs, ClaimAtTarget, ::testing::ValuesIn(CLAIMS),
                         [](const auto& param) { return std::string(param.param.name); });
#endif

#ifndef _WIN32
// Outputs take the modes that the user's umask leaves: a patch is a program (0777 less the umask),
// every other file is not (0666 less the umask), and folders are made as programs are.
class OutputModes : public ::testing::TestWithParam<mode_t> {
protected:
    void SetUp() override { saved = umask(GetParam()); }
    void TearDown() override { umask(saved); }
    mode_t saved = 0;
};

mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST_P(OutputModes, FollowTheUmask) {
    const mode_t mask = GetParam();
    testsupport::CScratchDirectory scratch;
    const fs::path set = scratch / "set";
    const fs::path patch = scratch / "patch";
    const fs::path diffed = scratch / "diffed";
    const fs::path backup = scratch / "set.ptb";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"sample", Arg(set)},
          {"build", "-o", Arg(patch), "--list", Arg(set / "payloads" / "list.txt")},
          {"diff", Arg(set), Arg(set / "modified"), "-o", Arg(diffed)},
          {"backup", Arg(patch), Arg(set), "-o", Arg(backup)}}) {
        const auto result = tooltest::RunTool(arguments);
        ASSERT_EQ(result.status, EXIT_OK) << arguments[0] << ": " << result.err;
    }
    EXPECT_EQ(ModeOf(patch), 0777 & ~mask);
    EXPECT_EQ(ModeOf(diffed), 0777 & ~mask);
    EXPECT_EQ(ModeOf(backup), 0666 & ~mask);
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(set)) {
        const bool folder = entry.is_directory();
        files += folder ? 0 : 1;
        EXPECT_EQ(ModeOf(entry.path()), (folder ? 0777 : 0666) & ~mask) << entry.path();
    }
    EXPECT_GT(files, 6u) << "the sample's archive, payloads and list";
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputModes, ::testing::Values(mode_t{077}, mode_t{022}),
                         [](const auto& param) {
                             return "Umask0" + std::to_string(param.param == 077 ? 77 : 22);
                         });
#endif

#ifndef _WIN32
// What is not a regular file at the target, and the message that refuses it even with --force.
struct TargetCase {
    const char* name;
    std::function<fs::path(const fs::path& folder)> make;
    const char* refusal; // after "cannot write 'TARGET': "
};

void PrintTo(const TargetCase& c, std::ostream* out) {
    *out << c.name;
}

class NotRegularTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NotRegularTarget, IsRefusedEvenWithForce) {
    const BuildFolder folder;
    const fs::path target = GetParam().make(folder.scratch.Path());
    std::error_code error;
    const fs::file_status before = fs::status(target, error);
    const std::vector<std::string> listing = Listing(folder.scratch.Path());
    const auto result = tooltest::RunTool(folder.Build(target, true));
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.err, "patchtool: cannot write '" + Arg(target) + "': " + GetParam().refusal + "\n");
    EXPECT_EQ(fs::status(target, error).type(), before.type());
    EXPECT_EQ(Listing(folder.scratch.Path()), listing);
}

const TargetCase TARGETS[] = {
    {"NamedPipe",
     [](const fs::path& folder) {
         const fs::path pipe = folder / "pipe";
         EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
         return pipe;
     },
     "it is a named pipe, not a regular file, and is never replaced"},
    {"LinkToADevice",
     [](const fs::path& folder) {
         fs::create_symlink("/dev/null", folder / "null");
         return folder / "null";
     },
     "it is a device, not a regular file, and is never replaced"},
    {"LinkToADirectory",
     [](const fs::path& folder) {
         fs::create_directory(folder / "dir");
         fs::create_directory_symlink(folder / "dir", folder / "link");
         return folder / "link";
     },
     "it is a directory"},
};

INSTANTIATE_TEST_SUITE_P(Outputs, NotRegularTarget, ::testing::ValuesIn(TARGETS),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DanglingLinkTarget, IsReplacedOnlyWithForceAndNeverWrittenThrough) {
    const BuildFolder folder;
    const fs::path link = folder.scratch / "out";
    const fs::path victim = folder.scratch / "victim";
    fs::create_symlink(victim, link);
    const auto refused = tooltest::RunTool(folder.Build(link, false));
    EXPECT_EQ(refused.status, EXIT_FAILED);
    EXPECT_EQ(refused.err, "patchtool: '" + Arg(link) + "' already exists; give --force to replace it\n");
    const auto forced = tooltest::RunTool(folder.Build(link, true));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(BuildFolder::IsPatch(link));
    EXPECT_FALSE(fs::exists(victim));
}
#endif

// Only a temporary of this very output whose process is gone is removed. No process has the number
// 2^30: it lies above every system's largest process number.
TEST(StaleTemporary, OnlyTheOutputsOwnOfAGoneProcessIsRemoved) {
    const BuildFolder folder;
    const std::string out = folder.Out().filename().string();
    const std::string gone = "." + out + ".patchtool-1073741824-0123456789abcdef.tmp";
    const std::vector<std::string> kept = {
        "." + out + ".patchtool-1073741824-0123456789abcde.tmp", // not one this system makes
        "." + out + ".patchtool-x-0123456789abcdef.tmp",
        ".other.patchtool-1073741824-0123456789abcdef.tmp", // another output's
    };
    for (const std::string& name : kept) {
        testsupport::WriteFileBytes(folder.scratch / name, LATE);
    }
    testsupport::WriteFileBytes(folder.scratch / gone, LATE);
    const auto result = tooltest::RunTool(folder.Build(folder.Out(), false));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "patchtool: removed '" + Arg(folder.scratch / gone) +
                  "', left by an earlier run (process 1073741824) that ended before it finished\n");
    EXPECT_FALSE(fs::exists(folder.scratch / gone));
    for (const std::string& name : kept) {
        EXPECT_TRUE(fs::exists(folder.scratch / name)) << name;
    }
}

// The running patchtool is never an output: a copy of it, asked to write over itself.
TEST(RunningPatchtool, IsNeverTheOutput) {
    const BuildFolder folder;
    const fs::path copy = folder.scratch / testsupport::ExecutableFileName("patchtool");
    testsupport::CopyFile(tooltest::PatchtoolPath(), copy);
    const Bytes before = testsupport::ReadFileBytes(copy);
    std::vector<std::string> arguments = folder.Build(copy, true);
    arguments.insert(arguments.end(), {"--patcher", Arg(tooltest::PatcherPath())});
    const auto run = testsupport::RunProcess(copy, arguments, folder.scratch.Path());
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, EXIT_FAILED);
    EXPECT_EQ(run.standardError, testsupport::ConsoleText("patchtool: refusing to write '" + Arg(copy) +
                                                          "': it is patchtool itself, which is running\n"));
    EXPECT_EQ(testsupport::ReadFileBytes(copy), before);
}

} // namespace
