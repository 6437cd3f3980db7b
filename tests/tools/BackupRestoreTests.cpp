// Backup, then the real patcher, then restore: every file of the archive set must be byte for byte as
// before the run, whether the run succeeded, failed part-way or was killed. A restore that refuses
// writes nothing; one that was interrupted completes when run again.

#include "NativeFileSystem.h"
#include "tests/tools/ArchiveSets.h"
#include "tools/patchtool/backup/BackupFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

using namespace tooltest;
using Files = std::map<std::string, Bytes>;

constexpr std::uint64_t CREATED_AT = 1766059200; // 2025-12-18 12:00 UTC

// The archive set's files only: the patch and the backups beside them are not part of it.
Files ArchiveFiles(const fs::path& directory) {
    Files files;
    for (auto& [name, bytes] : e2e::Snapshot(directory)) {
        if (name.starts_with("DATA") || name.starts_with("res")) {
            files[name] = std::move(bytes);
        }
    }
    return files;
}

// A patch with every kind of write: in place, moved, packed, repeated, loose files.
const Payloads MIXED = {
    {0, Pattern(120, 1)}, {1, Pattern(100, 2)},     {2, Pattern(300, 3)},   {PACKED_ENTRY, Pattern(100, 4)},
    {2, Pattern(290, 5)}, {1207, Pattern(5000, 6)}, {1208, Pattern(10, 7)}, {1206, Pattern(97, 8)}};

// A sizeable patch, so a run can be caught part-way: payloads of a few MiB, moved and in place.
Payloads Sizeable() {
    Payloads payloads;
    for (std::uint32_t entry = 0; entry < 24; ++entry) {
        payloads.push_back(
            {entry * 3, Pattern(entry % 3 == 0 ? 97 : (2u << 20) + entry, static_cast<std::uint8_t>(entry))});
    }
    payloads.push_back({1207, Pattern(3u << 20, 9)});
    return payloads;
}

fs::path PatcherIn(const e2e::CPatchDirectory& patch) {
    return patch.Directory() / testsupport::ExecutableFileName("patcher");
}

class CFileSink : public CBackupSink {
public:
    explicit CFileSink(CAbstractFile& setFile) : file(setFile) {}
    bool Put(const void* bytes, std::uint32_t size) override { return file.Write(bytes, size) == size; }

private:
    CAbstractFile& file;
};

// Makes the backup of running `patch` in its directory into `backup`.
bool Backup(const e2e::CPatchDirectory& patch, const fs::path& backup, BackupError& error) {
    CNativeFileSystem fileSystem;
    const std::unique_ptr<CAbstractFile> out =
        fileSystem.OpenFile(backup.wstring().c_str(), FILE_MODE_WRITE | FILE_MODE_CREATE);
    if (!out) {
        error = {backup.wstring(), "cannot be created", {}, false};
        return false;
    }
    RunPlan plan;
    CFileSink sink(*out);
    return BackupForPatch(Wide(PatcherIn(patch)), Wide(patch.Directory().Path()), CREATED_AT, sink, plan,
                          error);
}

bool Restore(const fs::path& backup, const fs::path& directory, BackupError& error) {
    return RestoreBackup(Wide(backup), Wide(directory), error);
}

struct RoundTripCase {
    const char* name;
    Payloads payloads;
    // Runs the patch in its directory, however the case wants the run to go.
    std::function<void(const e2e::CPatchDirectory&)> run;
    // Changes the archive before the backup is made.
    std::function<void(const fs::path&)> prepare = nullptr;
};

void PrintTo(const RoundTripCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

void RunToTheEnd(const e2e::CPatchDirectory& patch) {
    const testsupport::ProcessResult result = patch.Run();
    ASSERT_TRUE(result.started);
    EXPECT_NE(result.standardOutput.find("Success!"), std::string::npos) << result.standardOutput;
}

// The loose file of resource 0 cannot be written: read-only where that binds this process, else a
// directory in its place.
void MakeLooseFileUnwritable(const fs::path& directory) {
    const fs::path loose = LoosePath(directory, 0);
    MakeReadOnly(loose);
    if (Writable(loose)) { // a superuser writes any file: take it away instead
        MakeWritable(loose);
        fs::remove(loose);
        fs::create_directory(loose);
    }
}

// The run fails that record and goes on.
void RunFailingOneRecord(const e2e::CPatchDirectory& patch) {
    const testsupport::ProcessResult result = patch.Run();
    EXPECT_NE(result.standardOutput.find("Patches failed: 1"), std::string::npos) << result.standardOutput;
}

// Killed as soon as the data file has begun to grow.
void RunKilledPart_Way(const e2e::CPatchDirectory& patch) {
    const fs::path data = patch.Directory() / "DATA1.RKV";
    const std::uintmax_t before = fs::file_size(data);
    testsupport::CBackgroundProcess run(PatcherIn(patch), patch.Directory().Path());
    ASSERT_TRUE(run.Started());
    // The deadline only bounds a run that never writes; a loaded machine may start it slowly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::error_code error;
    while (fs::file_size(data, error) == before && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_NE(fs::file_size(data, error), before) << "the run never began to write the data file";
    // Leaving the scope ends the run wherever it is.
}

#ifndef _WIN32
// A file-size limit just past the data file's end: appended payloads fall short.
void RunUnderFileSizeLimit(const e2e::CPatchDirectory& patch) {
    testsupport::PosixStart start;
    start.fileSizeLimit = fs::file_size(patch.Directory() / "DATA1.RKV") + 100;
    const testsupport::ProcessResult result =
        testsupport::RunProcess(PatcherIn(patch), patch.Directory().Path(), "\n", start);
    EXPECT_NE(result.standardOutput.find("Patches failed"), std::string::npos) << result.standardOutput;
}
#endif

const std::vector<RoundTripCase> ROUND_TRIPS = {
    {"CompleteRun", MIXED, RunToTheEnd},
    {"UnwritableLooseFile", MIXED, RunFailingOneRecord, MakeLooseFileUnwritable},
    {"KilledPartWay", Sizeable(), RunKilledPart_Way},
#ifndef _WIN32
    {"FileSizeLimit", MIXED, RunUnderFileSizeLimit},
#endif
};

class BackupRunRestore : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BackupRunRestore, LeavesEveryFileAsBefore) {
    const RoundTripCase& scenario = GetParam();
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(scenario.payloads));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    if (scenario.prepare) {
        scenario.prepare(directory);
    }
    const Files before = ArchiveFiles(directory);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "archive.ptb";

    BackupError error;
    ASSERT_TRUE(Backup(patch, backup, error)) << Narrow(error.file) << ": " << error.reason;
    EXPECT_TRUE(ArchiveFiles(directory) == before) << "the backup changed the archive";
    scenario.run(patch);
    EXPECT_FALSE(ArchiveFiles(directory) == before) << "the run changed nothing, so the case shows nothing";

    ASSERT_TRUE(Restore(backup, directory, error)) << Narrow(error.file) << ": " << error.reason;
    EXPECT_TRUE(ArchiveFiles(directory) == before);
    // Restoring what is already restored changes nothing.
    ASSERT_TRUE(Restore(backup, directory, error)) << Narrow(error.file) << ": " << error.reason;
    EXPECT_TRUE(ArchiveFiles(directory) == before);

    const fs::path loose = LoosePath(directory, 0);
    if (fs::is_regular_file(loose)) {
        MakeWritable(loose);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, BackupRunRestore, ::testing::ValuesIn(ROUND_TRIPS),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param) {
                             return param.param.name;
                         });

// The backup holds what the plan says the run overwrites, and no more.
TEST(Backup, HoldsTheIndexTheOverwrittenSlotsAndLooseFiles) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(MIXED));
    WriteArchive(patch.Directory().Path(), 1207);
    testsupport::CScratchDirectory backups;
    BackupError error;
    ASSERT_TRUE(Backup(patch, backups / "archive.ptb", error));

    CNativeFileSystem fileSystem;
    const auto file = fileSystem.OpenFile((backups / "archive.ptb").wstring().c_str(), FILE_MODE_READ);
    BackupDescription description;
    ASSERT_TRUE(DescribeBackup(*file, description));
    ASSERT_TRUE(description.intact) << description.damage;
    EXPECT_EQ(description.header.dataSize, 1207 * ENTRY_SLOT + DATA_TAIL);
    EXPECT_EQ(description.header.createdAt, CREATED_AT);
    EXPECT_EQ(description.touchedEntries, (std::vector<std::uint32_t>{0, 1, 2, PACKED_ENTRY, 1206}));
    std::vector<std::tuple<BackupPartKind, std::uint64_t, std::uint64_t>> parts;
    for (const BackupPartInfo& part : description.parts) {
        parts.emplace_back(part.kind, part.target, part.length);
    }
    // Entries 0 and 1 stay in their slots, one range; entry 2 moves, then its next payload goes in place at
    // the end, past the old data file; the packed entry moves.
    const std::uint64_t looseLength = LooseFileBytes(Pattern(300, 0)).size();
    EXPECT_EQ(parts, (std::vector<std::tuple<BackupPartKind, std::uint64_t, std::uint64_t>>{
                         {BackupPartKind::IndexFile, 0, 1207 * 32},
                         {BackupPartKind::TouchedEntries, 0, 5 * 4},
                         {BackupPartKind::DataSlot, 0, ENTRY_SLOT + 100},
                         {BackupPartKind::DataSlot, 1206 * ENTRY_SLOT, ENTRY_SLOT},
                         {BackupPartKind::LooseFile, 0, looseLength},
                         {BackupPartKind::LooseFile, 1, looseLength},
                     }));
}

struct RefusalCase {
    const char* name;
    // Spoils the backup or the archive after the run; the restore must then refuse.
    std::function<void(const fs::path& backup, const fs::path& directory)> spoil;
    const char* reason; // a part of the reason given
    bool held = false;
};

void PrintTo(const RefusalCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

void FlipByte(const fs::path& file, std::size_t position) {
    Bytes bytes = testsupport::ReadFileBytes(file);
    bytes[position] ^= 0x01;
    testsupport::WriteFileBytes(file, bytes);
}

void CutTo(const fs::path& file, std::uintmax_t length) {
    fs::resize_file(file, length);
}

const std::vector<RefusalCase> REFUSALS = {
    {"SlotByteChanged",
     [](const fs::path& b, const fs::path&) {
         FlipByte(b, 64 + 24 + 1207 * 32 + 4 + 24 + 5 * 4 + 4 + 24 + 5);
     },
     "a part's checksum does not match"},
    {"HeaderByteChanged", [](const fs::path& b, const fs::path&) { FlipByte(b, 20); }, "header's checksum"},
    {"TrailerByteChanged", [](const fs::path& b, const fs::path&) { FlipByte(b, fs::file_size(b) - 6); },
     "checksum does not match"},
    {"LastByteCut", [](const fs::path& b, const fs::path&) { CutTo(b, fs::file_size(b) - 1); }, "is damaged"},
    {"HalfCut", [](const fs::path& b, const fs::path&) { CutTo(b, fs::file_size(b) / 2); }, "is damaged"},
    {"NotABackup",
     [](const fs::path& b, const fs::path&) { testsupport::WriteFileBytes(b, Pattern(4000, 3)); },
     "is not a backup file"},
    {"EntryTheRunNeverTouches",
     [](const fs::path&, const fs::path& d) { FlipByte(d / "DATA0.RKV", 500 * 32 + 8); },
     "does not belong to this archive"},
    {"DataByteTheRunNeverTouches",
     [](const fs::path&, const fs::path& d) { FlipByte(d / "DATA1.RKV", 3 * ENTRY_SLOT); },
     "does not belong to this archive"},
    {"DataFileShorter", [](const fs::path&, const fs::path& d) { CutTo(d / "DATA1.RKV", 1000); },
     "does not belong to this archive"},
    {"OtherLayout", [](const fs::path&, const fs::path& d) { WriteArchive(d, 1366); }, "does not belong"},
    {"LooseFileGone", [](const fs::path&, const fs::path& d) { fs::remove(LoosePath(d, 1)); },
     "cannot be opened"},
    {"HeldByARun", [](const fs::path&, const fs::path&) {}, "held by a patch that is running", true},
};

class RestoreRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RestoreRefuses, WritingNothing) {
    const RefusalCase& scenario = GetParam();
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(MIXED));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "archive.ptb";
    BackupError error;
    ASSERT_TRUE(Backup(patch, backup, error));
    RunToTheEnd(patch);

    scenario.spoil(backup, directory);
    std::unique_ptr<testsupport::CBackgroundProcess> holder;
    if (scenario.held) {
        holder = std::make_unique<testsupport::CBackgroundProcess>(
            testsupport::OwnExecutableDirectory() / testsupport::ExecutableFileName("lockholder"), directory);
        ASSERT_EQ(holder->ReadLine(), "held");
    }
    const Files spoiled = ArchiveFiles(directory);
    EXPECT_FALSE(Restore(backup, directory, error));
    EXPECT_NE(error.reason.find(scenario.reason), std::string::npos) << error.reason;
    EXPECT_TRUE(ArchiveFiles(directory) == spoiled) << "a refused restore wrote";
    if (holder) {
        EXPECT_EQ(holder->Finish("\n"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreRefuses, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST(Backup, RefusesAnArchiveThatARunHolds) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(MIXED));
    WriteArchive(patch.Directory().Path(), 1207);
    testsupport::CBackgroundProcess holder(testsupport::OwnExecutableDirectory() /
                                               testsupport::ExecutableFileName("lockholder"),
                                           patch.Directory().Path());
    ASSERT_EQ(holder.ReadLine(), "held");
    testsupport::CScratchDirectory backups;
    BackupError error;
    EXPECT_FALSE(Backup(patch, backups / "archive.ptb", error));
    EXPECT_NE(error.reason.find("held by a patch that is running"), std::string::npos) << error.reason;
    EXPECT_EQ(holder.Finish("\n"), 0);
}

#ifndef _WIN32
// A restore whose writes fall short past a file-size limit stops part-way; run again, it completes.
TEST(Restore, InterruptedRestoreCompletesWhenRunAgain) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(MIXED));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    const Files before = ArchiveFiles(directory);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "archive.ptb";
    BackupError error;
    ASSERT_TRUE(Backup(patch, backup, error));
    RunToTheEnd(patch);
    const Files patched = ArchiveFiles(directory);

    // The index goes back whole; the slot at the data file's end lies past the limit.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool restored = Restore(backup, directory, error);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(restored);
    EXPECT_TRUE(error.incomplete) << error.reason;
    const Files partial = ArchiveFiles(directory);
    EXPECT_FALSE(partial == before);
    EXPECT_FALSE(partial == patched);

    ASSERT_TRUE(Restore(backup, directory, error)) << error.reason;
    EXPECT_TRUE(ArchiveFiles(directory) == before);
}
#endif

} // namespace
