// Every output patchtool names is on the disk before its name is printed: written, synced, renamed
// into place and its folder synced, in that order, as the fault-injecting file system records the
// calls; what restore and sample write in place is synced after its last write and before it is
// read back. A sync that fails is a failure that names the file, and leaves no output behind.

#include "filesystem/SystemError.h"
#include "tests/faultfs/FaultFileSystem.h"
#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tooltest;

constexpr wchar_t TEMPORARY_TAG[] = L".patchtool-";

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(FAULT_PATH_SEPARATOR);
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

std::wstring NameOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(FAULT_PATH_SEPARATOR);
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The target of a temporary ".NAME.patchtool-PID-RANDOM.tmp": NAME in the same folder; nothing for
// a file written in place.
std::optional<std::wstring> TargetOf(const std::wstring& temporary) {
    const std::wstring name = NameOf(temporary);
    const std::size_t tag = name.find(TEMPORARY_TAG);
    if (name.empty() || name[0] != L'.' || tag == std::wstring::npos) {
        return std::nullopt;
    }
    const std::wstring folder = FolderOf(temporary);
    return (folder.empty() ? L"" : folder + FAULT_PATH_SEPARATOR) + name.substr(1, tag - 1);
}

bool IsMove(const FaultCall& call) {
    return (call.operation == FaultOperation::Rename || call.operation == FaultOperation::Link) &&
           call.moved != 0;
}

// The same folder, however the verb spelled it: "" and "." are the current one.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    return fs::path(a.empty() ? L"." : a).lexically_normal() ==
           fs::path(b.empty() ? L"." : b).lexically_normal();
}

// The platform's words for the failure that the fault-injecting file system gives a failed sync.
std::string DiskFailure() {
    SetLastSystemError(std::make_error_code(std::errc::io_error));
    return SystemErrorText(LastSystemError());
}

std::string Narrow(const std::wstring& text) {
    return fs::path(text).string();
}

// Checks the record of one verb's calls, file by file: a temporary's last write is followed by its
// sync, then the move to its target, then the sync of the target's folder; a file written in place
// is synced after its last write, and read back only after that. Gives the names (without their
// folders) of the files that passed.
std::vector<std::string> DurablyWritten(const std::vector<FaultCall>& calls) {
    std::vector<std::wstring> written;
    for (const FaultCall& call : calls) {
        if (call.operation == FaultOperation::Write &&
            std::find(written.begin(), written.end(), call.path) == written.end()) {
            written.push_back(call.path);
        }
    }
    std::vector<std::string> passed;
    for (const std::wstring& path : written) {
        std::size_t lastWrite = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].operation == FaultOperation::Write && calls[i].path == path) {
                lastWrite = i;
            }
        }
        const auto find = [&](std::size_t from, const std::function<bool(const FaultCall&)>& matches) {
            for (std::size_t i = from; i < calls.size(); ++i) {
                if (matches(calls[i])) {
                    return i;
                }
            }
            return calls.size();
        };
        const std::size_t sync = find(lastWrite + 1, [&](const FaultCall& call) {
            return call.operation == FaultOperation::Sync && call.path == path && call.moved != 0;
        });
        const std::size_t readBefore = find(lastWrite + 1, [&](const FaultCall& call) {
            return (call.operation == FaultOperation::Read || call.operation == FaultOperation::Map) &&
                   call.path == path;
        });
        EXPECT_LT(sync, calls.size()) << Narrow(path) << " is never synced after its last write";
        if (sync == calls.size()) {
            continue;
        }
        const std::optional<std::wstring> target = TargetOf(path);
        if (!target) {
            EXPECT_LE(sync, readBefore) << Narrow(path) << " is read back before it is synced";
            // A file made where none was has a new name in its folder.
            const bool created = find(0, [&](const FaultCall& call) {
                                     return call.operation == FaultOperation::Open && call.path == path &&
                                            call.moved != 0 && (call.size & FILE_MODE_CREATE) != 0;
                                 }) < calls.size();
            const std::size_t folderSync = find(sync + 1, [&](const FaultCall& call) {
                return call.operation == FaultOperation::SyncDirectory && call.moved != 0 &&
                       SameFolder(call.path, FolderOf(path));
            });
            EXPECT_TRUE(!created || folderSync < calls.size())
                << Narrow(path) << " is made, but its folder never synced after that";
            if (sync <= readBefore && (!created || folderSync < calls.size())) {
                passed.push_back(Narrow(NameOf(path)));
            }
            continue;
        }
        const std::size_t move =
            find(sync + 1, [&](const FaultCall& call) { return IsMove(call) && call.path == *target; });
        EXPECT_LT(move, calls.size()) << Narrow(path) << " is synced, but never moved to its name after that";
        const std::size_t folderSync = find(move + 1, [&](const FaultCall& call) {
            return call.operation == FaultOperation::SyncDirectory && call.moved != 0 &&
                   SameFolder(call.path, FolderOf(*target));
        });
        EXPECT_LT(folderSync, calls.size())
            << Narrow(*target) << " is moved, but its folder never synced after that";
        if (move < calls.size() && folderSync < calls.size()) {
            passed.push_back(Narrow(NameOf(*target)));
        }
    }
    std::sort(passed.begin(), passed.end());
    return passed;
}

// A sample set with its payloads, a patch of them, and a backup of the set for that patch, all
// made on the native file system; each case then runs one verb on the fault-injecting one.
class DurableOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunTool({"sample", Arg(Set())}).status, EXIT_OK);
        const ToolResult built =
            RunTool({"build", "-o", Arg(Patch()), "--list", Arg(Set() / "payloads" / "list.txt")});
        ASSERT_EQ(built.status, EXIT_OK) << built.err;
        const ToolResult backedUp = RunTool({"backup", Arg(Patch()), Arg(Set()), "-o", Arg(Backup())});
        ASSERT_EQ(backedUp.status, EXIT_OK) << backedUp.err;
    }

public:
    fs::path Set() const { return scratch / "set"; }
    fs::path Patch() const { return scratch / testsupport::ExecutableFileName("patch"); }
    fs::path Backup() const { return scratch / "set.ptb"; }
    fs::path Out() const { return scratch / "out"; }

protected:
    // The verb on the fault-injecting file system, every call recorded.
    ToolResult Recorded(const std::vector<std::string>& arguments) {
        faultfs::Reset();
        faultfs::StartCounting();
        ToolResult result = RunTool(faulty, arguments);
        faultfs::StopCounting();
        return result;
    }

    testsupport::CScratchDirectory scratch;
    CFaultFileSystem faulty;
};

struct OutputCase {
    const char* name;
    std::function<std::vector<std::string>(const DurableOutputs&)> arguments;
    // The files the verb writes, by name: each must pass DurablyWritten.
    std::vector<std::string> outputs;
    const char* gone; // a loose file taken from the set before the run, or null
    bool makesNames;  // the verb gives files new names, so that their folders are synced too
    bool oneFile;     // the verb writes one new file, and leaves none behind when it fails
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class DurableOutput : public DurableOutputs, public ::testing::WithParamInterface<OutputCase> {
protected:
    void TakeGone(const OutputCase& c) const {
        if (c.gone != nullptr) {
            fs::remove(Set() / "res" / c.gone);
        }
    }
};

const OutputCase OUTPUTS[] = {
    {"BuiltPatch",
     [](const DurableOutputs& t) {
         return std::vector<std::string>{"build", "-o", Arg(t.Out()), "--list",
                                         Arg(t.Set() / "payloads" / "list.txt")};
     },
     {"out"},
     nullptr,
     true,
     true},
    {"DiffPatch",
     [](const DurableOutputs& t) {
         return std::vector<std::string>{"diff", Arg(t.Set()), Arg(t.Set() / "modified"), "-o", Arg(t.Out())};
     },
     {"out"},
     nullptr,
     true,
     true},
    {"Backup",
     [](const DurableOutputs& t) {
         return std::vector<std::string>{"backup", Arg(t.Patch()), Arg(t.Set()), "-o", Arg(t.Out())};
     },
     {"out"},
     nullptr,
     true,
     true},
    // The set as the backup has it: the index, the data file's slots and the two loose files the
    // patch overwrites, each written in place.
    {"Restore",
     [](const DurableOutputs& t) {
         return std::vector<std::string>{"restore", Arg(t.Backup()), Arg(t.Set())};
     },
     {"D00000.bin", "D00001.bin", "DATA0.RKV", "DATA1.RKV"},
     nullptr,
     false,
     false},
    // The same with a loose file gone, which restore makes again.
    {"RestoreMakingAFileAgain",
     [](const DurableOutputs& t) {
         return std::vector<std::string>{"restore", "--force", Arg(t.Backup()), Arg(t.Set())};
     },
     {"D00000.bin", "D00001.bin", "DATA0.RKV", "DATA1.RKV"},
     "D00000.bin",
     true,
     false},
    // Each file of the set, of its modified copy (once more where the payloads change it in place),
    // the payloads and their list.
    {"Sample",
     [](const DurableOutputs& t) {
         return std::vector<std::string>{"sample", Arg(t.Out())};
     },
     {"1207.bin",   "1208.bin",   "3.bin",      "4.bin",      "7.bin",      "D00000.bin", "D00000.bin",
      "D00000.bin", "D00001.bin", "D00001.bin", "D00001.bin", "D00002.bin", "D00002.bin", "DATA0.RKV",
      "DATA0.RKV",  "DATA0.RKV",  "DATA1.RKV",  "DATA1.RKV",  "DATA1.RKV",  "list.txt"},
     nullptr,
     true,
     false},
};

TEST_P(DurableOutput, IsSyncedThenRenamedThenItsFolderSynced) {
    const OutputCase& c = GetParam();
    TakeGone(c);
    const ToolResult result = Recorded(c.arguments(*this));
    ASSERT_EQ(result.status, EXIT_OK) << result.err;
    EXPECT_EQ(DurablyWritten(faultfs::Calls()), c.outputs);
}

// Each sync made to fail: the run fails naming a file it writes and giving the disk's reason, and
// an output that is one new file is not left behind under its name.
TEST_P(DurableOutput, FailedSyncIsAFailureNamingTheFile) {
    const OutputCase& c = GetParam();
    for (const FaultOperation sync : {FaultOperation::Sync, FaultOperation::SyncDirectory}) {
        if (sync == FaultOperation::SyncDirectory && !c.makesNames) {
            continue;
        }
        const std::string kind = sync == FaultOperation::Sync ? "file sync" : "folder sync";
        fs::remove_all(Out());
        TakeGone(c);
        faultfs::Reset();
        faultfs::FailEach(sync);
        faultfs::StartCounting();
        const ToolResult result = RunTool(faulty, c.arguments(*this));
        faultfs::StopCounting();
        EXPECT_EQ(result.status, EXIT_FAILED) << kind << ": " << result.out;
        EXPECT_GT(faultfs::FaultsInjected(), 0u) << kind;
        const bool named = std::any_of(c.outputs.begin(), c.outputs.end(), [&](const std::string& name) {
            return result.err.find(name + "'") != std::string::npos;
        });
        EXPECT_TRUE(named) << kind << ": " << result.err;
        EXPECT_NE(result.err.find(DiskFailure()), std::string::npos) << kind << ": " << result.err;
        if (c.oneFile) {
            EXPECT_FALSE(fs::exists(Out())) << kind;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachOutput, DurableOutput, ::testing::ValuesIn(OUTPUTS),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
