// The real patcher and patchtool as an ordinary account runs them, where the system's rights and
// limits bind (a superuser passes over both): a set it may read but not write, a locked-memory limit
// of the usual 8 MiB, an output folder it may not write. The account is made here when the tests run
// as the superuser and it is missing; without either, they are skipped.

#include "tests/e2e/PatchDirectory.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tooltest;

constexpr const char* ACCOUNT = "patchertest";
const fs::path SETPRIV = "/usr/bin/setpriv";
const fs::path USERADD = "/usr/sbin/useradd";

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The ordinary account, made if missing; empty with the reason when there can be none.
std::optional<Account> FindOrMakeAccount(std::string& reason) {
    if (geteuid() != 0) {
        reason = "needs the superuser, to run programs as the account '" + std::string(ACCOUNT) + "'";
        return std::nullopt;
    }
    if (!fs::exists(SETPRIV)) {
        reason = "needs setpriv to run programs as another account";
        return std::nullopt;
    }
    if (getpwnam(ACCOUNT) == nullptr && fs::exists(USERADD)) {
        testsupport::RunProcess(USERADD,
                                {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", ACCOUNT},
                                fs::current_path());
    }
    const passwd* entry = getpwnam(ACCOUNT);
    if (entry == nullptr || entry->pw_uid == 0) {
        reason = "cannot make the account '" + std::string(ACCOUNT) + "' with useradd";
        return std::nullopt;
    }
    return Account{entry->pw_uid, entry->pw_gid};
}

class OrdinaryAccount : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        const std::optional<Account> found = FindOrMakeAccount(reason);
        if (!found) {
            GTEST_SKIP() << reason;
        }
        account = *found;
        // The scratch folders are the superuser's; the account may enter and read them, and write
        // only its own folder.
        for (const fs::path& folder : {patch.Directory().Path(), own.Path()}) {
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        }
        ASSERT_EQ(chown(own.Path().c_str(), account.uid, account.gid), 0);
        // patchtool from a folder the account can reach whatever lies above the build.
        testsupport::CopyFile(PatchtoolPath(), own / "patchtool");
    }

    // `program` with `arguments` in `folder` as the account, its locked memory limited to
    // `memoryLock` bytes when that is not 0.
    testsupport::ProcessResult RunAs(const fs::path& program, const std::vector<std::string>& arguments,
                                     const fs::path& folder, std::uint64_t memoryLock = 0) const {
        std::vector<std::string> command = {"--reuid=" + std::to_string(account.uid),
                                            "--regid=" + std::to_string(account.gid), "--clear-groups", "--"};
        if (memoryLock != 0) {
            const std::string limit = std::to_string(memoryLock);
            command.insert(command.end(), {"/usr/bin/prlimit", "--memlock=" + limit + ":" + limit, "--"});
        }
        command.push_back(program.string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        return testsupport::RunProcess(SETPRIV, command, folder, "\n");
    }

    testsupport::ProcessResult Patchtool(const std::vector<std::string>& arguments) const {
        return RunAs(own / "patchtool", arguments, own.Path());
    }

    std::string Patcher() const { return Arg(patch.Directory() / "patcher"); }

    Account account;
    e2e::CPatchDirectory patch;
    fs::path directory = patch.Directory().Path();
    testsupport::CScratchDirectory own; // the account's
};

// The superuser's set: the account reads it and writes none of it. The run cannot open it and
// changes nothing; plan says why; backup succeeds; restore says it needs the right to write.
TEST_F(OrdinaryAccount, SetItMayOnlyReadIsBackedUpAndNotPatched) {
    patch.InstallPatcher(Container({{3, Pattern(129, 1)}, {1207 + 1, Pattern(500, 3)}}));
    WriteArchive(directory, 1207);
    const auto before = e2e::Snapshot(directory);

    const testsupport::ProcessResult run = RunAs(directory / "patcher", {}, directory);
    e2e::ExpectPrinted(run, "Can't open DATA1.RKV\n");
    EXPECT_TRUE(e2e::Snapshot(directory) == before);

    const testsupport::ProcessResult planned = Patchtool({"plan", Patcher(), Arg(directory)});
    EXPECT_EQ(planned.exitCode, EXIT_NO) << planned.standardError;
    EXPECT_NE(planned.standardOutput.find("DATA0.RKV' cannot be opened for writing: Permission denied"),
              std::string::npos)
        << planned.standardOutput;

    const testsupport::ProcessResult backedUp =
        Patchtool({"backup", Patcher(), Arg(directory), "-o", Arg(own / "set.ptb")});
    EXPECT_EQ(backedUp.exitCode, EXIT_OK) << backedUp.standardError;
    EXPECT_TRUE(fs::exists(own / "set.ptb"));

    const testsupport::ProcessResult restored = Patchtool({"restore", Arg(own / "set.ptb"), Arg(directory)});
    EXPECT_EQ(restored.exitCode, EXIT_FAILED);
    EXPECT_NE(restored.standardError.find("needs the right to write it"), std::string::npos)
        << restored.standardError;
    EXPECT_TRUE(e2e::Snapshot(directory) == before);
}

// A payload larger than the usual 8 MiB locked-memory limit, rewritten in place: the run cannot lock
// it in memory and still writes every byte exactly.
TEST_F(OrdinaryAccount, InPlaceBeyondTheLockedMemoryLimitWritesExactBytes) {
    constexpr std::uint64_t LIMIT = 8 << 20;
    constexpr std::uint32_t SIZE = 9 << 20;
    const Bytes payload = Pattern(SIZE, 0x61);
    patch.InstallPatcher(Container({{3, payload}}));
    std::vector<ArchiveEntry> entries(1207);
    for (std::uint32_t i = 0; i < 1207; ++i) {
        entries[i] = ArchiveEntry{std::uint64_t{ENTRY_SLOT} * i, 100, 100, 0};
    }
    const std::uint64_t at = std::uint64_t{ENTRY_SLOT} * 1207;
    entries[3] = ArchiveEntry{at, SIZE, SIZE, 0};
    Bytes index(entries.size() * sizeof(ArchiveEntry));
    std::memcpy(index.data(), entries.data(), index.size());
    testsupport::WriteFileBytes(directory / "DATA0.RKV", index);
    Bytes data = Pattern(at + SIZE, 0x11);
    testsupport::WriteFileBytes(directory / "DATA1.RKV", data);
    for (const char* name : {"DATA0.RKV", "DATA1.RKV"}) {
        ASSERT_EQ(chown((directory / name).c_str(), account.uid, account.gid), 0);
    }

    e2e::ExpectPrinted(RunAs(directory / "patcher", {}, directory, LIMIT),
                       "Processing patch 3\nDone\nSuccess!\n");
    std::copy(payload.begin(), payload.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_EQ(testsupport::ReadFileBytes(directory / "DATA1.RKV"), data);
    EXPECT_EQ(testsupport::ReadFileBytes(directory / "DATA0.RKV"), index);
}

// An output folder the account may not write: the backup fails, names the folder's refusal, and
// leaves nothing there.
TEST_F(OrdinaryAccount, OutputFolderItMayNotWriteIsRefused) {
    patch.InstallPatcher(Container({{3, Pattern(129, 1)}}));
    WriteArchive(directory, 1207);
    testsupport::CScratchDirectory closed; // the superuser's, open to read only
    fs::permissions(closed.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);

    const testsupport::ProcessResult backedUp =
        Patchtool({"backup", Patcher(), Arg(directory), "-o", Arg(closed / "set.ptb")});
    EXPECT_EQ(backedUp.exitCode, EXIT_FAILED);
    EXPECT_NE(backedUp.standardError.find("Permission denied"), std::string::npos) << backedUp.standardError;
    EXPECT_TRUE(fs::is_empty(closed.Path()));
}

} // namespace
