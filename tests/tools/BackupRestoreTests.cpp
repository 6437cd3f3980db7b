// Backup, then the real patcher, then restore: every file of the archive set must be byte for byte as
// before the run, whether the run succeeded, failed part-way or was killed. A restore that refuses
// writes nothing; one that was interrupted completes when run again. A backup restores only into the
// files it was made of: a copy of them, however alike, is refused unless forced.

#include "NativeFileSystem.h"
#include "archive/DataArchive.h"
#include "tests/faultfs/FaultFileSystem.h"
#include "tests/support/ForwardingFile.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/BackupOfSet.h"
#include "tests/tools/JsonOutput.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/backup/BackupReader.h"
#include "tools/patchtool/backup/BackupRestore.h"
#include "tools/patchtool/backup/BackupText.h"
#include "tools/patchtool/backup/BackupWriter.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/text/TextFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

using namespace tooltest;

constexpr std::uint64_t CREATED_AT = 1766059200; // 2025-12-18 12:00 UTC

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

// Makes the backup of running `patch` in its directory into `backup`.
bool Backup(const e2e::CPatchDirectory& patch, const fs::path& backup, ToolError& error) {
    const Status backedUp = WriteBackupFor(PatcherIn(patch), patch.Directory().Path(), backup, CREATED_AT);
    if (!backedUp) {
        error = backedUp.Error();
    }
    return static_cast<bool>(backedUp);
}

bool Restore(const fs::path& backup, const fs::path& directory, ToolError& error,
             const RestoreOptions& options = {}, RestoreResult* result = nullptr) {
    CNativeFileSystem fileSystem;
    Expected<RestoreResult> restored = RestoreBackup(fileSystem, Wide(backup), Wide(directory), options);
    if (!restored) {
        error = restored.Error();
        return false;
    }
    if (result != nullptr) {
        *result = std::move(*restored);
    }
    return true;
}

// The folder's name as a backup records it and the messages show it.
std::string FolderName(const fs::path& directory) {
    return Arg(fs::absolute(directory).lexically_normal());
}

BackupDescription Described(const fs::path& backup) {
    CNativeFileSystem fileSystem;
    const auto file = FileOrNull(fileSystem.OpenFile(Wide(backup).c_str(), FILE_MODE_READ));
    BackupDescription description;
    EXPECT_TRUE(file != nullptr && DescribeBackup(*file, description)) << backup;
    return description;
}

// Where the bytes of the first part of `kind` begin in the backup file.
std::uint64_t PartOffset(const fs::path& backup, BackupPartKind kind) {
    for (const BackupPartInfo& part : Described(backup).parts) {
        if (part.kind == kind) {
            return part.offset;
        }
    }
    ADD_FAILURE() << "no part of that kind";
    return 0;
}

// Puts a copy of `file` in its place: the same name and bytes, another file.
void ReplaceByItsCopy(const fs::path& file) {
    const fs::path copy = file.string() + ".copy";
    fs::copy_file(file, copy);
    fs::remove(file);
    fs::rename(copy, file);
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
    // No deadline: a loaded machine may start the run late, and a run that never writes is ended by
    // the test's own time-out.
    std::error_code error;
    while (fs::file_size(data, error) == before) {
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

    ToolError error;
    ASSERT_TRUE(Backup(patch, backup, error)) << Narrow(error.file) << ": " << error.what;
    EXPECT_TRUE(ArchiveFiles(directory) == before) << "the backup changed the archive";
    scenario.run(patch);
    EXPECT_FALSE(ArchiveFiles(directory) == before) << "the run changed nothing, so the case shows nothing";

    ASSERT_TRUE(Restore(backup, directory, error)) << Narrow(error.file) << ": " << error.what;
    EXPECT_TRUE(ArchiveFiles(directory) == before);
    // Restoring what is already restored changes nothing.
    ASSERT_TRUE(Restore(backup, directory, error)) << Narrow(error.file) << ": " << error.what;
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
    ToolError error;
    ASSERT_TRUE(Backup(patch, backups / "archive.ptb", error));

    CNativeFileSystem fileSystem;
    const auto file =
        FileOrNull(fileSystem.OpenFile((backups / "archive.ptb").wstring().c_str(), FILE_MODE_READ));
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
    // The origin: the identities of the index, the data file and the two loose files, then the folder.
    const std::string folder = FolderName(patch.Directory().Path());
    const std::uint64_t originLength = 8 + 4 * 16 + folder.size();
    EXPECT_EQ(parts, (std::vector<std::tuple<BackupPartKind, std::uint64_t, std::uint64_t>>{
                         {BackupPartKind::IndexFile, 0, 1207 * 32},
                         {BackupPartKind::TouchedEntries, 0, 5 * 4},
                         {BackupPartKind::Origin, 0, originLength},
                         // One region's checksum for a data file under a mebibyte, one for each loose file.
                         {BackupPartKind::DataRegions, 0, 16 + 8},
                         {BackupPartKind::LooseChecksums, 0, LOOSE_FILES * 24},
                         {BackupPartKind::DataSlot, 0, ENTRY_SLOT + 100},
                         {BackupPartKind::DataSlot, 1206 * ENTRY_SLOT, ENTRY_SLOT},
                         {BackupPartKind::LooseFile, 0, looseLength},
                         {BackupPartKind::LooseFile, 1, looseLength},
                     }));
    ASSERT_TRUE(description.origin.has_value());
    EXPECT_EQ(description.origin->folder, folder);
    EXPECT_EQ(description.origin->files.size(), 4u);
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
     [](const fs::path& b, const fs::path&) { FlipByte(b, PartOffset(b, BackupPartKind::DataSlot) + 5); },
     "a part's checksum does not match"},
    {"OriginByteChanged",
     [](const fs::path& b, const fs::path&) { FlipByte(b, PartOffset(b, BackupPartKind::Origin) + 9); },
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
     "does not belong to this archive as it is now: entry 500's record in DATA0.RKV differs, where its "
     "patch never writes"},
    {"DataByteTheRunNeverTouches",
     [](const fs::path&, const fs::path& d) { FlipByte(d / "DATA1.RKV", 3 * ENTRY_SLOT); },
     "does not belong to this archive as it is now: DATA1.RKV differs in bytes 0 to 154,545"},
    // Named for what it is: with the size unchecked, the regions past the end read as other bytes.
    {"DataFileShorter", [](const fs::path&, const fs::path& d) { CutTo(d / "DATA1.RKV", 1000); },
     "does not belong to this archive: DATA1.RKV is 1,000 bytes long, not 154,546"},
    {"LooseFileThePatchNeverWrites",
     [](const fs::path&, const fs::path& d) { FlipByte(LoosePath(d, 2), 2100); },
     "as it is now: res\\D00002.bin differs, where"},
    {"LooseFileAppeared",
     [](const fs::path&, const fs::path& d) { testsupport::WriteFileBytes(LoosePath(d, 9), Pattern(10, 1)); },
     "as it is now: res\\D00009.bin is there, and was not when the backup was made"},
    {"TwoPlacesChanged",
     [](const fs::path&, const fs::path& d) {
         FlipByte(d / "DATA0.RKV", 500 * 32 + 8);
         fs::remove(LoosePath(d, 2));
     },
     "entry 500's record in DATA0.RKV differs (and 1 more place)"},
    {"OtherLayout", [](const fs::path&, const fs::path& d) { WriteArchive(d, 1366); }, "does not belong"},
    {"LooseFileGone", [](const fs::path&, const fs::path& d) { fs::remove(LoosePath(d, 1)); },
     "holds res\\D00001.bin whole, which is gone from the set; give --force to put it back"},
    // Bytes decide, identity or not: a copy changed where the patch never writes is refused too.
    {"ChangedCopyOfTheIndex",
     [](const fs::path&, const fs::path& d) {
         ReplaceByItsCopy(d / "DATA0.RKV");
         FlipByte(d / "DATA0.RKV", 500 * 32 + 8);
     },
     "does not belong to this archive as it is now: entry 500's record in DATA0.RKV differs, where its "
     "patch never writes"},
    {"HeldByARun", [](const fs::path&, const fs::path&) {}, "held by another program", true},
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
    ToolError error;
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
    // A dry run makes every check that the restore makes.
    RestoreOptions dryRun;
    dryRun.dryRun = true;
    EXPECT_FALSE(Restore(backup, directory, error, dryRun));
    EXPECT_NE(error.what.find(scenario.reason), std::string::npos) << error.what;
    EXPECT_FALSE(Restore(backup, directory, error));
    EXPECT_NE(error.what.find(scenario.reason), std::string::npos) << error.what;
    EXPECT_TRUE(ArchiveFiles(directory) == spoiled) << "a refused restore wrote";
    if (holder) {
        EXPECT_EQ(holder->Finish("\n"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreRefuses, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

// A patched set ready to be restored: its backup, made before the run, lies outside the folder.
struct PatchedSet {
    e2e::CPatchDirectory patch;
    fs::path directory = patch.Directory().Path();
    testsupport::CScratchDirectory spare;
    fs::path backup = spare / "archive.ptb";
    Files before;
    Files patched;

    PatchedSet() {
        patch.InstallPatcher(Container(MIXED));
        WriteArchive(directory, 1207);
        before = ArchiveFiles(directory);
        ToolError error;
        EXPECT_TRUE(Backup(patch, backup, error)) << Narrow(error.file) << ": " << error.what;
        RunToTheEnd(patch);
        patched = ArchiveFiles(directory);
    }
};

struct OtherSetCase {
    const char* name;
    // Makes the set to restore into from the patched one in `directory`, in `spare` if it likes.
    std::function<fs::path(const fs::path& directory, const fs::path& spare)> makeSet;
    const char* otherFile; // the file the note names
};

void PrintTo(const OtherSetCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

const std::vector<OtherSetCase> OTHER_SETS = {
    // Another installation, or the folder copied before the patch ran: the same bytes throughout.
    {"CopyOfTheFolder",
     [](const fs::path& d, const fs::path& spare) {
         fs::copy(d, spare / "copy", fs::copy_options::recursive);
         return spare / "copy";
     },
     "DATA0.RKV"},
    {"IndexFileReplacedByItsCopy",
     [](const fs::path& d, const fs::path&) {
         ReplaceByItsCopy(d / "DATA0.RKV");
         return d;
     },
     "DATA0.RKV"},
    {"DataFileReplacedByItsCopy",
     [](const fs::path& d, const fs::path&) {
         ReplaceByItsCopy(d / "DATA1.RKV");
         return d;
     },
     "DATA1.RKV"},
    {"LooseFileReplacedByItsCopy",
     [](const fs::path& d, const fs::path&) {
         ReplaceByItsCopy(LoosePath(d, 1));
         return d;
     },
     "res\\D00001.bin"},
};

class RestoreIntoAnotherSet : public ::testing::TestWithParam<OtherSetCase> {};

// The set's checksums say that its bytes are the backup's; files of other identities (a copy, or a
// remount that numbered them anew) are told in a note that names both, and the restore applies.
TEST_P(RestoreIntoAnotherSet, OfTheSameBytesAppliesWithANoteNamingBoth) {
    const OtherSetCase& scenario = GetParam();
    PatchedSet set;
    const fs::path target = scenario.makeSet(set.directory, set.spare.Path());
    ASSERT_TRUE(ArchiveFiles(target) == set.patched) << "the other set must hold the same bytes";
    const std::string changed = "was made of the archive in '" + FolderName(set.directory) + "', and " +
                                scenario.otherFile + " in '" + FolderName(target) +
                                "' is another file than it was then (file ";

    ToolError error;
    RestoreResult result;
    ASSERT_TRUE(Restore(set.backup, target, error, {}, &result)) << error.what;
    EXPECT_EQ(result.identityNote.rfind(changed, 0), 0u) << result.identityNote;
    EXPECT_NE(result.identityNote.find(" now): a remount or a copy can cause it"), std::string::npos)
        << result.identityNote;
    EXPECT_TRUE(result.forcedPast.empty()) << result.forcedPast;
    EXPECT_TRUE(result.wholeSetChecked);
    EXPECT_TRUE(ArchiveFiles(target) == set.before);
    if (target != set.directory) {
        EXPECT_TRUE(ArchiveFiles(set.directory) == set.patched) << "the original set was written";
    }
}

// What the user reads: the note on standard error, the usual closing line, status 0.
TEST(Restore, IntoACopyOfTheSetTellsTheNoteAndSucceeds) {
    PatchedSet set;
    const fs::path copy = OTHER_SETS[0].makeSet(set.directory, set.spare.Path());
    const tooltest::ToolResult dryRun =
        tooltest::RunTool({"restore", "--dry-run", "--json", Arg(set.backup), Arg(copy)});
    ASSERT_EQ(dryRun.status, EXIT_OK) << dryRun.err;
    const std::string note = ParsedJson(dryRun.out).at("identityNote").get<std::string>();
    EXPECT_EQ(
        note.rfind("was made of the archive in '" + FolderName(set.directory) + "', and DATA0.RKV in '", 0),
        0u)
        << note;
    EXPECT_FALSE(ParsedJson(dryRun.out).at("forced").get<bool>());
    const tooltest::ToolResult result = tooltest::RunTool({"restore", Arg(set.backup), Arg(copy)});
    EXPECT_EQ(result.status, EXIT_OK) << result.err;
    EXPECT_EQ(result.err.rfind("patchtool: note: '" + Arg(set.backup) + "' was made of the archive in '", 0),
              0u)
        << result.err;
    EXPECT_NE(result.err.find("a remount or a copy can cause it; the set's checksums say that its bytes are "
                              "those the backup was made of, so it is restored\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("another installation"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.rfind("restored '", 0), 0u) << result.out;
    EXPECT_TRUE(ArchiveFiles(copy) == set.before);
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreIntoAnotherSet, ::testing::ValuesIn(OTHER_SETS),
                         [](const ::testing::TestParamInfo<OtherSetCase>& param) {
                             return param.param.name;
                         });

// The set itself under another name is still the set.
TEST(Restore, FollowsTheSetIntoARenamedFolder) {
    PatchedSet set;
    const fs::path renamed = set.directory.string() + "-renamed";
    fs::rename(set.directory, renamed);
    ToolError error;
    RestoreResult result;
    const bool restored = Restore(set.backup, renamed, error, {}, &result);
    const Files after = ArchiveFiles(renamed);
    fs::rename(renamed, set.directory);
    EXPECT_TRUE(restored) << error.what;
    EXPECT_TRUE(result.forcedPast.empty()) << result.forcedPast;
    EXPECT_TRUE(after == set.before);
}

// The backup as an older format wrote it: the same file without the parts that came later (the
// checksums of the set in version 3, the origin in version 2).
void MakeVersion(const fs::path& backup, std::uint32_t version) {
    const BackupDescription description = Described(backup);
    Bytes bytes = testsupport::ReadFileBytes(backup);
    // Parts 2 to 4 are the origin and the two checksums parts; the later ones go first.
    const std::size_t keep = version == 1 ? 2 : 3;
    for (std::size_t i = 5; i-- > keep;) {
        const BackupPartInfo& part = description.parts.at(i);
        const auto from = static_cast<std::ptrdiff_t>(part.offset - sizeof(BackupPartHead));
        bytes.erase(bytes.begin() + from,
                    bytes.begin() + static_cast<std::ptrdiff_t>(part.offset + part.length + 4));
    }
    BackupHeader header{};
    std::memcpy(&header, bytes.data(), sizeof(header));
    header.version = version;
    header.partCount -= static_cast<std::uint32_t>(5 - keep);
    header.headerCrc = Crc32(&header, offsetof(BackupHeader, headerCrc));
    std::memcpy(bytes.data(), &header, sizeof(header));
    // The trailer's length first, as the checksum after it covers it.
    BackupTrailer trailer{bytes.size(), 0, 0};
    unsigned char* const at = bytes.data() + bytes.size() - sizeof(trailer);
    std::memcpy(at, &trailer.fileLength, sizeof(trailer.fileLength));
    trailer.fileCrc = Crc32(bytes.data(), bytes.size() - sizeof(trailer) + offsetof(BackupTrailer, fileCrc));
    std::memcpy(at, &trailer, sizeof(trailer));
    testsupport::WriteFileBytes(backup, bytes);
}

class OlderBackup : public ::testing::TestWithParam<std::uint32_t> {};

// A backup of an older format cannot tell a set changed since: it is read and listed, and restored
// only when forced, then checked where it holds the bytes.
TEST_P(OlderBackup, RestoresOnlyWhenForced) {
    const std::uint32_t version = GetParam();
    PatchedSet set;
    MakeVersion(set.backup, version);
    const BackupDescription description = Described(set.backup);
    ASSERT_TRUE(description.intact) << description.damage;
    EXPECT_EQ(description.header.version, version);
    EXPECT_EQ(description.origin.has_value(), version == 2);
    EXPECT_FALSE(description.checksums.has_value());
    EXPECT_NE(DescribeBackupText(description)
                  .find("checks: none of the set beyond what it saves: it restores "
                        "only with --force"),
              std::string::npos);

    ToolError error;
    EXPECT_FALSE(Restore(set.backup, set.directory, error));
    EXPECT_EQ(error.what,
              "is of format version " + std::to_string(version) +
                  ", which records no checksums of the archive set, so it cannot tell whether the "
                  "set changed since it was made; give --force to restore it all the same");
    EXPECT_TRUE(ArchiveFiles(set.directory) == set.patched);
    RestoreOptions force;
    force.force = true;
    RestoreResult result;
    ASSERT_TRUE(Restore(set.backup, set.directory, error, force, &result)) << error.what;
    EXPECT_TRUE(ArchiveFiles(set.directory) == set.before);
    EXPECT_TRUE(result.checked);
    EXPECT_FALSE(result.wholeSetChecked);
    EXPECT_EQ(result.forcedPast.empty(), version == 2) << result.forcedPast;
}

INSTANTIATE_TEST_SUITE_P(Restore, OlderBackup, ::testing::Values(1u, 2u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& param) {
                             return "Version" + std::to_string(param.param);
                         });

// The writer of earlier releases restarted its sum of the whole file at the body of an empty part
// (no loose files in the folder, or a patch of loose files only): such a backup is whole in every
// part, and still restores.
struct RestartedSumCase {
    const char* name;
    Payloads payloads;
    std::uint32_t looseFiles;
};

void PrintTo(const RestartedSumCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

class EarlierWritersBackup : public ::testing::TestWithParam<RestartedSumCase> {};

TEST_P(EarlierWritersBackup, WithItsSumRestartedStillRestores) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(GetParam().payloads));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    for (std::uint32_t r = GetParam().looseFiles; r < LOOSE_FILES; ++r) {
        fs::remove(LoosePath(directory, r));
    }
    const Files before = ArchiveFiles(directory);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "archive.ptb";
    ToolError error;
    ASSERT_TRUE(Backup(patch, backup, error)) << error.Text();

    std::uint64_t restartAt = 0;
    for (const BackupPartInfo& part : Described(backup).parts) {
        restartAt = part.length == 0 ? part.offset : restartAt;
    }
    ASSERT_NE(restartAt, 0u) << "no empty part, so the case shows nothing";
    Bytes bytes = testsupport::ReadFileBytes(backup);
    const std::size_t summedEnd = bytes.size() - sizeof(BackupTrailer) + offsetof(BackupTrailer, fileCrc);
    const std::uint32_t restarted = Crc32(bytes.data() + restartAt, summedEnd - restartAt);
    ASSERT_NE(restarted, Crc32(bytes.data(), summedEnd));
    std::memcpy(bytes.data() + summedEnd, &restarted, sizeof(restarted));
    testsupport::WriteFileBytes(backup, bytes);
    const BackupDescription description = Described(backup);
    EXPECT_TRUE(description.intact) << description.damage;

    RunToTheEnd(patch);
    ASSERT_TRUE(Restore(backup, directory, error)) << error.Text();
    EXPECT_TRUE(ArchiveFiles(directory) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Restore, EarlierWritersBackup,
    ::testing::Values(RestartedSumCase{"NoLooseFiles", {{0, Pattern(120, 1)}}, 0},
                      RestartedSumCase{"LooseFilesOnly", {{1208, Pattern(10, 7)}}, LOOSE_FILES}),
    [](const ::testing::TestParamInfo<RestartedSumCase>& param) { return param.param.name; });

// A dry run says what the restore would write, writes nothing, and the restore then writes that.
TEST(Restore, DryRunListsEveryWriteAndWritesNothing) {
    PatchedSet set;
    const std::uint64_t dataSizeNow = fs::file_size(set.directory / "DATA1.RKV");
    const std::string looseLength = GroupedNumber(LooseFileBytes(Pattern(300, 0)).size());

    const ToolResult text = RunTool({"restore", Arg(set.backup), Arg(set.directory), "--dry-run"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out, "restoring '" + Arg(set.directory) + "' from '" + Arg(set.backup) +
                            "' would write, and nothing was written:\n"
                            "  DATA0.RKV: 38,624 bytes, the whole file\n"
                            "  DATA1.RKV: 228 bytes at 0\n"
                            "  DATA1.RKV: 128 bytes at 154,368\n"
                            "  res\\D00000.bin: " +
                            looseLength + " bytes, the whole file\n  res\\D00001.bin: " + looseLength +
                            " bytes, the whole file\n  DATA1.RKV cut from " + GroupedNumber(dataSizeNow) +
                            " to 154,546 bytes\n");
    EXPECT_TRUE(ArchiveFiles(set.directory) == set.patched) << "the dry run wrote";

    const ToolResult json = RunTool({"restore", Arg(set.backup), Arg(set.directory), "--dry-run", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const Json described = ParsedJson(json.out);
    ASSERT_TRUE(described.is_object()) << json.out;
    EXPECT_EQ(described.at("dryRun"), true);
    EXPECT_EQ(described.at("dataSizeAfter"), 154546);
    EXPECT_EQ(described.at("dataSizeBefore"), dataSizeNow);
    // The writes as the text lists them: the index, two slots, two loose files.
    const Json& writes = described.at("writes");
    ASSERT_EQ(writes.size(), 5u) << json.out;
    EXPECT_EQ(writes[0].at("name"), "DATA0.RKV");
    EXPECT_EQ(writes[0].at("length"), 38624);
    EXPECT_EQ(writes[0].at("wholeFile"), true);
    EXPECT_EQ(writes[1].at("offset"), 0);
    EXPECT_EQ(writes[1].at("length"), 228);
    EXPECT_EQ(writes[2].at("name"), "DATA1.RKV");
    EXPECT_EQ(writes[2].at("offset"), 154368);
    EXPECT_EQ(writes[2].at("length"), 128);
    EXPECT_EQ(writes[2].at("wholeFile"), false);
    EXPECT_EQ(writes[4].at("name"), "res\\D00001.bin");
    EXPECT_EQ(writes[4].at("path"), Arg(fs::path("res") / "D00001.bin"));
    EXPECT_TRUE(ArchiveFiles(set.directory) == set.patched) << "the dry run wrote";

    const ToolResult restored = RunTool({"restore", Arg(set.backup), Arg(set.directory)});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.out.find("\nchecked: the bytes put back against the saved parts, the rest of the set "
                                "against the backup's checksums: every byte of the set is as when the backup "
                                "was made\n"),
              std::string::npos)
        << restored.out;
    EXPECT_TRUE(ArchiveFiles(set.directory) == set.before);
}

// A set of 6 MiB whose entry 1 holds the mebibyte from 3 MiB: a change there lies far from both
// ends of the data file.
constexpr std::uint64_t MIB = 0x100000;
void WriteArchiveWithEntryInTheMiddle(const fs::path& directory) {
    WriteArchive(directory, 1207);
    Bytes index = testsupport::ReadFileBytes(directory / "DATA0.RKV");
    const ArchiveEntry middle{3 * MIB, MIB, MIB, 0};
    std::memcpy(index.data() + sizeof(ArchiveEntry), &middle, sizeof(middle));
    testsupport::WriteFileBytes(directory / "DATA0.RKV", index);
    testsupport::WriteFileBytes(directory / "DATA1.RKV", Pattern(6 * MIB, 0x11));
}

// A backup made for one patch, that patch run, then another that rewrites entry 1 in place: the
// backup cannot give the set back, and says where it differs; forced, it puts back what it saved
// and leaves entry 1 as the other patch left it.
TEST(Restore, RefusesASetAnotherPatchChangedNamingWhere) {
    e2e::CPatchDirectory first;
    first.InstallPatcher(Container({{0, Pattern(100, 1)}, {1207, Pattern(400, 2)}}));
    const fs::path directory = first.Directory().Path();
    WriteArchiveWithEntryInTheMiddle(directory);
    const Files before = ArchiveFiles(directory);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "first.ptb";
    ToolError error;
    ASSERT_TRUE(Backup(first, backup, error)) << error.what;
    RunToTheEnd(first);
    e2e::CPatchDirectory second;
    second.InstallPatcher(Container({{1, Pattern(MIB, 3)}}));
    const testsupport::ProcessResult secondRun = testsupport::RunProcess(PatcherIn(second), directory, "\n");
    ASSERT_NE(secondRun.standardOutput.find("Success!"), std::string::npos) << secondRun.standardOutput;
    const Files patchedTwice = ArchiveFiles(directory);
    ASSERT_EQ(patchedTwice.at("DATA1.RKV").size(), 6 * MIB) << "the second patch wrote in place";

    EXPECT_FALSE(Restore(backup, directory, error));
    EXPECT_EQ(error.what,
              "does not belong to this archive as it is now: DATA1.RKV differs in bytes 3,145,728 to "
              "4,194,303 (entry 1's bytes), where its patch never writes: something else changed the "
              "set since the backup was made; give --force to restore it all the same");
    EXPECT_TRUE(ArchiveFiles(directory) == patchedTwice) << "a refused restore wrote";

    RestoreOptions force;
    force.force = true;
    RestoreResult result;
    ASSERT_TRUE(Restore(backup, directory, error, force, &result)) << error.what;
    EXPECT_TRUE(result.checked);
    ASSERT_EQ(result.forcedDifferences.size(), 1u);
    Files expected = before;
    const Bytes& secondPayload = Pattern(MIB, 3);
    std::copy(secondPayload.begin(), secondPayload.end(), expected["DATA1.RKV"].begin() + 3 * MIB);
    EXPECT_TRUE(ArchiveFiles(directory) == expected);
}

// Restore reckons the room it takes before it writes: loose files that grow back, in the file
// system's units, less what it frees first.
TEST(Restore, RefusesWithTheFigureWhenTheDiskIsShort) {
    e2e::CPatchDirectory patch;
    // Loose file 0 shrinks by 256 bytes; nothing else changes.
    patch.InstallPatcher(Container({{1207, Pattern(10, 1)}}));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    const Files before = ArchiveFiles(directory);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "set.ptb";
    ToolError error;
    ASSERT_TRUE(Backup(patch, backup, error)) << error.what;
    RunToTheEnd(patch);
    const Files patched = ArchiveFiles(directory);
    ASSERT_EQ(before.at("res/D00000.bin").size() - patched.at("res/D00000.bin").size(), 256u);

    struct Level {
        std::uint64_t available;
        std::uint32_t unit;
        bool restores;
    };
    // In units of 4 KiB both lengths take one unit: nothing grows.
    for (const Level& level :
         {Level{100, 1, false}, Level{255, 1, false}, Level{0, 4096, true}, Level{256, 1, true}}) {
        CFaultFileSystem faulty;
        faultfs::Reset();
        faultfs::ClaimFreeSpace(level.available, level.unit);
        const Expected<RestoreResult> restored =
            RestoreBackup(faulty, Wide(backup), Wide(directory), RestoreOptions{});
        faultfs::Reset();
        const std::string said = restored ? std::string("restored") : restored.Error().what;
        EXPECT_EQ(static_cast<bool>(restored), level.restores) << level.available << ": " << said;
        if (level.restores) {
            EXPECT_TRUE(ArchiveFiles(directory) == before) << level.available;
            testsupport::WriteFileBytes(LoosePath(directory, 0), patched.at("res/D00000.bin"));
        } else {
            EXPECT_EQ(said,
                      "cannot be restored: the loose files it puts back take 256 bytes more than they take "
                      "now, and their file system has " +
                          std::to_string(level.available) + " bytes free: free " +
                          std::to_string(256 - level.available) + " more bytes and run it again");
            EXPECT_TRUE(ArchiveFiles(directory) == patched) << "a refused restore wrote";
        }
    }
}

TEST(Backup, RefusesAnArchiveThatARunHolds) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(MIXED));
    WriteArchive(patch.Directory().Path(), 1207);
    testsupport::CBackgroundProcess holder(testsupport::OwnExecutableDirectory() /
                                               testsupport::ExecutableFileName("lockholder"),
                                           patch.Directory().Path());
    ASSERT_EQ(holder.ReadLine(), "held");
    testsupport::CScratchDirectory backups;
    ToolError error;
    EXPECT_FALSE(Backup(patch, backups / "archive.ptb", error));
    EXPECT_NE(error.what.find("held by another program"), std::string::npos) << error.what;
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
    ToolError error;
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
    EXPECT_TRUE(error.incomplete) << error.what;
    const Files partial = ArchiveFiles(directory);
    EXPECT_FALSE(partial == before);
    EXPECT_FALSE(partial == patched);

    ASSERT_TRUE(Restore(backup, directory, error)) << error.what;
    EXPECT_TRUE(ArchiveFiles(directory) == before);
}
#endif

// A backup file whose byte at `at` reads otherwise once `Change` is called: a backup that changes
// on the disk after restore checked it whole.
class CChangingFile : public testsupport::CForwardingFile {
public:
    CChangingFile(std::unique_ptr<CAbstractFile> wrapped, std::uint64_t changedAt, const bool& isChanged)
        : CForwardingFile(std::move(wrapped)), at(changedAt), changed(isChanged) {}
    ErrorOr<std::uint32_t> Read(void* buffer, std::uint32_t size) override {
        const ErrorOr<std::int64_t> start = Inner().Tell64();
        if (!start) {
            return start.Error();
        }
        ErrorOr<std::uint32_t> moved = Inner().Read(buffer, size);
        if (!moved) {
            return moved;
        }
        const auto position = static_cast<std::uint64_t>(*start);
        if (changed && position <= at && at - position < *moved) {
            static_cast<unsigned char*>(buffer)[at - position] ^= 0xFF;
        }
        return moved;
    }

private:
    std::uint64_t at;
    const bool& changed;
};

// Changes the backup once restore opens another file: the first is the backup, checked whole before
// restore opens the archive.
class CChangingBackupFileSystem : public CNativeFileSystem {
public:
    CChangingBackupFileSystem(std::wstring backupPath, std::uint64_t changedAt)
        : backup(std::move(backupPath)), at(changedAt) {}
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) override {
        auto file = CNativeFileSystem::OpenFile(path, flags);
        if (file && path == backup) {
            return std::unique_ptr<CAbstractFile>(
                std::make_unique<CChangingFile>(std::move(*file), at, changed));
        }
        changed = true;
        return file;
    }

private:
    std::wstring backup;
    std::uint64_t at;
    bool changed = false;
};

TEST(Restore, BackupThatChangesWhileItIsCopiedFailsAndSaysSo) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(MIXED));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "archive.ptb";
    ToolError error;
    ASSERT_TRUE(Backup(patch, backup, error)) << error.Text();
    ASSERT_TRUE(patch.Run().started);

    CChangingBackupFileSystem fileSystem(Wide(backup), PartOffset(backup, BackupPartKind::DataSlot) + 10);
    const Expected<RestoreResult> restored = RestoreBackup(fileSystem, Wide(backup), Wide(directory), {});
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.Error().Text(),
              "'" + Arg(backup) + "' changed while it was restored: a part's checksum does not match");
    EXPECT_TRUE(restored.Error().incomplete);
}

// A file system whose file at `lost`, once opened for writing, loses every write: the count comes
// back as done and the position moves, but no byte reaches the disk.
class CLosingFile : public testsupport::CForwardingFile {
public:
    using CForwardingFile::CForwardingFile;
    ErrorOr<void> Write(const void*, std::uint32_t size) override { return Inner().Skip64(size); }
};

class CLosingFileSystem : public CNativeFileSystem {
public:
    explicit CLosingFileSystem(std::wstring lostPath) : lost(std::move(lostPath)) {}
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) override {
        auto file = CNativeFileSystem::OpenFile(path, flags);
        if (file && path == lost && (flags & FILE_MODE_WRITE) != 0) {
            return std::unique_ptr<CAbstractFile>(std::make_unique<CLosingFile>(std::move(*file)));
        }
        return file;
    }

private:
    std::wstring lost;
};

struct LostWrites {
    const char* name;
    const char* file;  // relative to the archive's folder
    const char* named; // in the read-back's failure
};

const LostWrites LOST_WRITES[] = {
    {"Index", "DATA0.RKV", "'s record in DATA0.RKV differs"},
    {"DataSlots", "DATA1.RKV", "DATA1.RKV's saved slot of "},
    {"LooseFile", "res/D00000.bin", "res\\D00000.bin differs"},
};

void PrintTo(const LostWrites& lost, std::ostream* out) {
    *out << lost.name;
}

class RestoreReadBack : public ::testing::TestWithParam<LostWrites> {};

// What the restore writes is read back after the writes: a write the disk lost is a failure,
// named, never "restored".
TEST_P(RestoreReadBack, FailsNamingAWriteThatWasLost) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(MIXED));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "archive.ptb";
    ToolError error;
    ASSERT_TRUE(Backup(patch, backup, error)) << error.Text();
    RunToTheEnd(patch);

    CLosingFileSystem fileSystem(Wide(directory / fs::path(GetParam().file).make_preferred()));
    const Expected<RestoreResult> restored = RestoreBackup(fileSystem, Wide(backup), Wide(directory), {});
    ASSERT_FALSE(restored);
    const std::string text = restored.Error().Text();
    EXPECT_NE(text.find("is not as it was when the backup was made, read back after the restore: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(GetParam().named), std::string::npos) << text;
    EXPECT_TRUE(restored.Error().incomplete);

    ASSERT_TRUE(Restore(backup, directory, error)) << error.Text();
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreReadBack, ::testing::ValuesIn(LOST_WRITES),
                         [](const ::testing::TestParamInfo<LostWrites>& param) {
                             return std::string(param.param.name);
                         });

// Tries to take the set as a patch run takes it each time restore opens a loose file for writing,
// which it does after the check of the set: while it writes, and before.
class CRunningPatchFileSystem : public CNativeFileSystem {
public:
    CRunningPatchFileSystem(std::wstring setDirectory, std::wstring resources)
        : directory(std::move(setDirectory)), resourceDirectory(std::move(resources)) {}
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) override {
        if ((flags & FILE_MODE_WRITE) != 0 && std::wstring_view(path).starts_with(resourceDirectory)) {
            CNativeFileSystem own;
            CDataArchive run(own, directory, ArchiveAccess::ReadWrite);
            ++tries;
            held += StatusOf(run.Open()) == ArchiveOpenStatus::Held ? 1 : 0;
        }
        return CNativeFileSystem::OpenFile(path, flags);
    }
    int tries = 0;
    int held = 0;

private:
    std::wstring directory;
    std::wstring resourceDirectory;
};

// The bytes restore does not write are checked before the writes only: no patch may start on the
// set between that check and the restore's end.
TEST(Restore, HoldsTheSetAgainstARunUntilItEnds) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(MIXED));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "archive.ptb";
    ToolError error;
    ASSERT_TRUE(Backup(patch, backup, error)) << error.Text();
    RunToTheEnd(patch);

    CRunningPatchFileSystem fileSystem(Wide(directory), Wide(directory / "res"));
    const Expected<RestoreResult> restored = RestoreBackup(fileSystem, Wide(backup), Wide(directory), {});
    ASSERT_TRUE(restored) << restored.Error().Text();
    EXPECT_GT(fileSystem.tries, 0);
    EXPECT_EQ(fileSystem.held, fileSystem.tries);
}

} // namespace

// A disk that changes a byte of each long write, and says nothing.
class CCorruptingFile : public testsupport::CForwardingFile {
public:
    using CForwardingFile::CForwardingFile;
    ErrorOr<void> Write(const void* buffer, std::uint32_t size) override {
        Bytes bytes(static_cast<const unsigned char*>(buffer),
                    static_cast<const unsigned char*>(buffer) + size);
        if (size > 1000) {
            bytes[size / 2] ^= 0x01;
        }
        return Inner().Write(bytes.data(), size);
    }
};

class CCorruptingFileSystem : public CNativeFileSystem {
public:
    explicit CCorruptingFileSystem(std::wstring setExtension) : extension(std::move(setExtension)) {}
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) override {
        auto file = CNativeFileSystem::OpenFile(path, flags);
        if (file && std::wstring_view(path).ends_with(extension) && (flags & FILE_MODE_WRITE) != 0) {
            return std::unique_ptr<CAbstractFile>(std::make_unique<CCorruptingFile>(std::move(*file)));
        }
        return file;
    }

private:
    std::wstring extension;
};

// backup reads what it wrote back as restore reads it: a backup damaged on its way to the disk is
// reported and removed, and no undo command is printed for it.
TEST(Backup, ReadsItsOutputBackBeforeReportingIt) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container(MIXED));
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory, 1207);
    testsupport::CScratchDirectory backups;
    const fs::path backup = backups / "archive.ptb";

    CCorruptingFileSystem fileSystem(L".tmp"); // the output's temporary, renamed once it is whole
    const ToolResult result =
        RunTool(fileSystem, {"backup", Arg(PatcherIn(patch)), Arg(directory), "-o", Arg(backup)});
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "patchtool: '" + Arg(backup) +
                  "' was written damaged: a part's checksum does not match; no backup was written\n");
    EXPECT_TRUE(Listing(backups.Path()).empty()) << "the damaged backup or its temporary was left";

    const ToolResult sound = RunTool({"backup", Arg(PatcherIn(patch)), Arg(directory), "-o", Arg(backup)});
    EXPECT_EQ(sound.status, EXIT_OK) << sound.err;
}

// A saved loose file deleted since the backup: refused by name, put back whole with --force; its
// folder gone too is not made again.
TEST(Restore, PutsBackAGoneLooseFileOnlyWhenForced) {
    PatchedSet set;
    fs::remove(LoosePath(set.directory, 1));
    const Files gone = ArchiveFiles(set.directory);

    const ToolResult refused = RunTool({"restore", Arg(set.backup), Arg(set.directory)});
    EXPECT_EQ(refused.status, EXIT_FAILED);
    EXPECT_EQ(refused.err,
              "patchtool: '" + Arg(set.backup) +
                  "' holds res\\D00001.bin whole, which is gone from the set; give --force to put "
                  "it back; nothing was written\n");
    EXPECT_TRUE(ArchiveFiles(set.directory) == gone);

    const ToolResult preview =
        RunTool({"restore", Arg(set.backup), Arg(set.directory), "--force", "--dry-run", "--json"});
    EXPECT_EQ(preview.status, EXIT_OK) << preview.err;
    EXPECT_EQ(ParsedJson(preview.out).at("putBackGone"), Json::array({"res\\D00001.bin"})) << preview.out;
    EXPECT_TRUE(ArchiveFiles(set.directory) == gone) << "the dry run wrote";

    const ToolResult forced = RunTool({"restore", Arg(set.backup), Arg(set.directory), "--force"});
    EXPECT_EQ(forced.status, EXIT_OK) << forced.err;
    EXPECT_EQ(forced.err, "patchtool: warning: res\\D00001.bin was gone from '" + Arg(set.directory) +
                              "'; put back whole from the backup, as --force asks\n");
    EXPECT_TRUE(ArchiveFiles(set.directory) == set.before);

    fs::remove_all(set.directory / "res");
    const Files noFolder = ArchiveFiles(set.directory);
    const ToolResult noRes = RunTool({"restore", Arg(set.backup), Arg(set.directory), "--force"});
    EXPECT_EQ(noRes.status, EXIT_FAILED);
    EXPECT_NE(noRes.err.find("the folder res that held it is gone: make that folder again"),
              std::string::npos)
        << noRes.err;
    EXPECT_TRUE(ArchiveFiles(set.directory) == noFolder);
}

struct NotHeldCase {
    const char* name;
    std::function<bool(const fs::path&)> make; // false when the system cannot make it
    const char* named;
};

void PrintTo(const NotHeldCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

const NotHeldCase NOT_HELD[] = {
    {"Directory", [](const fs::path& at) { return fs::create_directory(at); }, "is a directory, not a file"},
#ifndef _WIN32
    {"Fifo", [](const fs::path& at) { return mkfifo(at.c_str(), 0600) == 0; },
     "is a FIFO, a device or a socket, not a file"},
#endif
};

class RestoreClosingLine : public ::testing::TestWithParam<NotHeldCase> {};

// What stands at a loose file's name that the backup holds nothing of is named in the closing line,
// never passed off as checked.
TEST_P(RestoreClosingLine, NamesWhatTheBackupDoesNotHold) {
    PatchedSet set;
    if (!GetParam().make(LoosePath(set.directory, 5))) {
        GTEST_SKIP() << "this system cannot make it";
    }
    const ToolResult json = RunTool({"restore", Arg(set.backup), Arg(set.directory), "--json"});
    EXPECT_EQ(json.status, EXIT_OK) << json.err;
    EXPECT_EQ(ParsedJson(json.out).at("notHeld"),
              Json::array({"res\\D00005.bin " + std::string(GetParam().named)}))
        << json.out;
    EXPECT_EQ(ParsedJson(json.out).at("putBackGone"), Json::array()) << json.out;

    // Restored once, the set restores again as it stands: the text names the same.
    const ToolResult restored = RunTool({"restore", Arg(set.backup), Arg(set.directory)});
    EXPECT_EQ(restored.status, EXIT_OK) << restored.err;
    EXPECT_TRUE(
        restored.out.ends_with("every byte of the set is as when the backup was made; not held by the "
                               "backup, so not checked: res\\D00005.bin " +
                               std::string(GetParam().named) + "\n"))
        << restored.out;
    fs::remove(LoosePath(set.directory, 5)); // before the snapshot, which would wait on a FIFO
    EXPECT_TRUE(ArchiveFiles(set.directory) == set.before);
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreClosingLine, ::testing::ValuesIn(NOT_HELD),
                         [](const ::testing::TestParamInfo<NotHeldCase>& param) { return param.param.name; });
