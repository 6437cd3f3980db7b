// What plan says where it cannot foretell the run exactly, or where the run's writes land outside
// the folder: the transcript is exact or refused, the figures never wrap, and a loose file's name
// held by something other than a file, or a link out of the folder, is named as such.

#include "NativeFileSystem.h"
#include "tests/faultfs/FaultFileSystem.h"
#include "tests/support/CaseName.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/JsonOutput.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/RunPlan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace tooltest;

// plan with the volume claiming `free` bytes available.
ToolResult PlanWithFreeSpace(std::uint64_t free, const std::vector<std::string>& arguments) {
    CFaultFileSystem volume;
    faultfs::Reset();
    faultfs::ClaimFreeSpace(free);
    ToolResult result = RunTool(volume, arguments);
    faultfs::Reset();
    return result;
}

class PlanHonesty : public ::testing::Test {
protected:
    void Install(const Payloads& payloads) {
        patch.InstallPatcher(Container(payloads));
        WriteArchive(directory, 1207);
    }
    std::string Patcher() const {
        return Arg(patch.Directory() / testsupport::ExecutableFileName("patcher"));
    }

    e2e::CPatchDirectory patch;
    fs::path directory = patch.Directory().Path();
};

// Entry 3 moves to the end: the run needs 160 bytes more. With one byte short the run fails
// somewhere, and which line says so the plan cannot tell.
TEST_F(PlanHonesty, TranscriptRefusedWhenTheVolumeIsShort) {
    Install({{3, Pattern(129, 1)}});
    const ToolResult exact = PlanWithFreeSpace(160, {"plan", Patcher(), Arg(directory), "--transcript"});
    EXPECT_EQ(exact.status, EXIT_OK) << exact.err;
    EXPECT_EQ(exact.out, "Processing patch 3\nDone\nSuccess!\n");

    const ToolResult transcript = PlanWithFreeSpace(159, {"plan", Patcher(), Arg(directory), "--transcript"});
    EXPECT_EQ(transcript.status, EXIT_FAILED);
    EXPECT_EQ(transcript.out, "");
    EXPECT_NE(transcript.err.find("cannot be told: the volume has 159 bytes free and the run needs 160"),
              std::string::npos)
        << transcript.err;

    const ToolResult json = PlanWithFreeSpace(159, {"plan", Patcher(), Arg(directory), "--json"});
    EXPECT_EQ(json.status, EXIT_NO);
    const Json document = ParsedJson(json.out);
    ASSERT_TRUE(document.is_object()) << json.out;
    EXPECT_EQ(document.at("transcriptExact"), false);
    EXPECT_TRUE(document.at("transcript").is_null());
    EXPECT_TRUE(document.at("transcriptDoubt").is_string());
    EXPECT_EQ(document.at("succeeds"), false);
}

// The data file grows past 4 GiB: only the volume's type tells whether the run fails there. A FAT
// volume refuses it, a type known to hold it says nothing, and one not known (or not told) may.
struct VolumeCase {
    const char* description;
    VolumeType volume;
    bool told;
    const char* sizeLimit; // "" for null
    const char* words;     // in the table's doubt, "" when the lines are known
};

void PrintTo(const VolumeCase& c, std::ostream* out) {
    *out << c.description;
}

class PlanOnAVolume : public PlanHonesty, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(PlanOnAVolume, WarnsOfFourGibibytesOnlyWhereTheTypeHasTheLimit) {
    const VolumeCase& c = GetParam();
    Install({{3, Pattern(129, 1)}});
    // Sparse: 4 GiB less 64 bytes, so entry 3, moved to the end, ends 96 bytes past 4 GiB.
    fs::resize_file(directory / "DATA1.RKV", (std::uint64_t{1} << 32) - 64);
    const auto plan = [&](const char* format) {
        CFaultFileSystem volume;
        faultfs::Reset();
        faultfs::ClaimFreeSpace(std::uint64_t{1} << 40);
        if (c.told) {
            faultfs::ClaimVolumeType(c.volume);
        } else {
            faultfs::FailEach(FaultOperation::VolumeType);
            faultfs::StartCounting();
        }
        std::vector<std::string> arguments = {"plan", Patcher(), Arg(directory)};
        if (format != nullptr) {
            arguments.emplace_back(format);
        }
        ToolResult result = RunTool(volume, arguments);
        faultfs::Reset();
        return result;
    };
    const ToolResult json = plan("--json");
    const Json document = ParsedJson(json.out);
    ASSERT_TRUE(document.is_object()) << json.out << json.err;
    EXPECT_EQ(document.at("dataSizeAfter").get<std::uint64_t>(), (std::uint64_t{1} << 32) + 96);
    const bool warns = *c.sizeLimit != '\0';
    EXPECT_EQ(document.at("sizeLimit"), warns ? Json(c.sizeLimit) : Json(nullptr));
    EXPECT_EQ(document.at("volumeType"), c.told ? Json(c.volume.name) : Json(nullptr));
    EXPECT_EQ(document.at("transcriptExact"), !warns);
    EXPECT_EQ(document.at("succeeds"), !warns);
    EXPECT_EQ(json.status, warns ? EXIT_NO : EXIT_OK);

    const ToolResult table = plan(nullptr);
    if (warns) {
        EXPECT_NE(table.out.find(c.words), std::string::npos) << table.out;
    } else {
        EXPECT_NE(table.out.find("the patcher would print:"), std::string::npos) << table.out;
        EXPECT_EQ(table.out.find("fail"), std::string::npos) << table.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plan, PlanOnAVolume,
    ::testing::Values(VolumeCase{"FAT",
                                 {"vfat", VolumeFileLimit::Below4GiB},
                                 true,
                                 "wouldFail",
                                 "its file system ('vfat', FAT) holds no file larger than 4,294,967,295 "
                                 "bytes: the run would fail"},
                      VolumeCase{"FAT through FUSE",
                                 {"fuse.fusefat", VolumeFileLimit::Below4GiB},
                                 true,
                                 "wouldFail",
                                 "the run would fail"},
                      VolumeCase{"ext4", {"ext4", VolumeFileLimit::None}, true, "", ""},
                      VolumeCase{"tmpfs", {"tmpfs", VolumeFileLimit::None}, true, "", ""},
                      VolumeCase{"NTFS", {"NTFS", VolumeFileLimit::None}, true, "", ""},
                      VolumeCase{"exFAT", {"exfat", VolumeFileLimit::None}, true, "", ""},
                      VolumeCase{"a type not known",
                                 {"fuse", VolumeFileLimit::Unknown},
                                 true,
                                 "mayFail",
                                 "its file system ('fuse') is not one known to hold it: the run may fail"},
                      VolumeCase{"a volume that does not tell",
                                 {},
                                 false,
                                 "mayFail",
                                 "where some file systems refuse to let a file grow: the run may fail"}),
    [](const auto& param) { return testsupport::CaseName(param.param.description); });

// An entry just below 2^63 rewritten in place with its own length ends past any file position. The
// figures stay true (no 64-bit sum wraps to a negative or small one), and the lines are refused.
TEST_F(PlanHonesty, EndPastEveryFilePositionNeitherWrapsNorPromisesLines) {
    Install({{5, Pattern(100, 1)}});
    constexpr std::uint64_t offset =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 63;
    Bytes index = testsupport::ReadFileBytes(directory / "DATA0.RKV");
    const ArchiveEntry far{offset, 100, 100, 0};
    std::memcpy(index.data() + 5 * sizeof(ArchiveEntry), &far, sizeof(far));
    testsupport::WriteFileBytes(directory / "DATA0.RKV", index);

    const ToolResult json = RunTool({"plan", Patcher(), Arg(directory), "--json"});
    EXPECT_EQ(json.status, EXIT_NO) << json.err;
    const Json document = ParsedJson(json.out);
    ASSERT_TRUE(document.is_object()) << json.out;
    EXPECT_EQ(document.at("dataSizeAfter").get<std::uint64_t>(), offset + 100);
    EXPECT_EQ(document.at("spaceNeeded").get<std::uint64_t>(),
              offset + 100 - std::uint64_t{ENTRY_SLOT} * 1207 - DATA_TAIL);
    EXPECT_EQ(document.at("transcriptExact"), false);
    EXPECT_EQ(document.at("records")[0].at("outcome"), "inPlace");

    const ToolResult transcript = RunTool({"plan", Patcher(), Arg(directory), "--transcript"});
    EXPECT_EQ(transcript.status, EXIT_FAILED);
    EXPECT_EQ(transcript.out, "");
}

// A set that patchtool holds is named as patchtool's; one a patch holds (the lock helper takes the
// index's lock as a run does) as another program's. Readers share the set: a plan held open lets a
// backup in.
TEST_F(PlanHonesty, HeldMessageNamesTheHolder) {
    Install({{3, Pattern(129, 1)}});
    CNativeFileSystem native;
    {
        ArchiveHeldByTool held;
        CPlanObserver nobody;
        const Expected<RunPlan> plan =
            MakeRunPlan(native, Wide(patch.Directory() / testsupport::ExecutableFileName("patcher")),
                        Wide(directory), &nobody, &held);
        ASSERT_TRUE(plan && held.archive && held.dataFileLock);
        testsupport::CScratchDirectory backups;
        const ToolResult shared =
            RunTool({"backup", Patcher(), Arg(directory), "-o", Arg(backups / "b.ptb")});
        EXPECT_EQ(shared.status, 0) << shared.err;
    }
    {
        // As a restore holds it: the archive for writing, and its data file locked.
        CDataArchive writer(native, Wide(directory), ArchiveAccess::ReadWrite);
        ASSERT_TRUE(writer.Open());
        const std::unique_ptr<CAbstractFile> dataFileLock =
            LockDataFile(native, writer, ArchiveAccess::ReadWrite);
        ASSERT_TRUE(dataFileLock);
        const ToolResult refused = RunTool({"plan", Patcher(), Arg(directory)});
        EXPECT_EQ(refused.status, EXIT_NO);
        EXPECT_NE(refused.out.find("is held by patchtool"), std::string::npos) << refused.out;
    }
    testsupport::CBackgroundProcess holder(
        testsupport::OwnExecutableDirectory() / testsupport::ExecutableFileName("lockholder"), directory);
    ASSERT_EQ(holder.ReadLine(), "held");
    const ToolResult refused = RunTool({"plan", Patcher(), Arg(directory)});
    EXPECT_EQ(refused.status, EXIT_NO);
    EXPECT_NE(refused.out.find("is held by another program"), std::string::npos) << refused.out;
    EXPECT_EQ(holder.Finish("\n"), 0);
}

// A directory with the data file's name: plan, backup and describe name it as such.
TEST_F(PlanHonesty, NamesADataFileThatIsADirectory) {
    Install({{3, Pattern(129, 1)}});
    fs::remove(directory / "DATA1.RKV");
    fs::create_directory(directory / "DATA1.RKV");
    const std::string named = "'" + Arg(directory / "DATA1.RKV") + "' is a directory, not a file";
    const ToolResult plan = RunTool({"plan", Patcher(), Arg(directory)});
    EXPECT_EQ(plan.status, EXIT_NO);
    EXPECT_NE(plan.out.find(named), std::string::npos) << plan.out;
    const ToolResult backup = RunTool({"backup", Patcher(), Arg(directory)});
    EXPECT_EQ(backup.status, EXIT_FAILED);
    EXPECT_NE(backup.err.find(named), std::string::npos) << backup.err;
    const ToolResult described = RunTool({"describe", Arg(directory)});
    EXPECT_NE(described.out.find(named), std::string::npos) << described.out;
}

// The plan judges the container from one read of it and the archive from one open: a refusal is
// the run's own, and a read that fails on the way fails the plan instead of passing for a refusal.
struct OnceCase {
    const char* name;
    bool containerRefused; // the patch carries no container
    bool indexWrongSize;   // the index holds neither layout
    int status;
    std::uint32_t indexOpens;
};

class PlanReadsOnce : public PlanHonesty, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(PlanReadsOnce, ReadsTheContainerAndOpensTheArchiveOnce) {
    const OnceCase& c = GetParam();
    if (c.containerRefused) {
        patch.InstallPatcher([](std::uint64_t) { return Pattern(64, 1); });
        WriteArchive(directory, 1207);
    } else {
        Install({{3, Pattern(129, 1)}});
    }
    if (c.indexWrongSize) {
        fs::resize_file(directory / "DATA0.RKV", 100);
    }
    CFaultFileSystem volume;
    faultfs::Reset();
    faultfs::StartCounting();
    const ToolResult result = RunTool(volume, {"plan", Patcher(), Arg(directory)});
    // The container's first read is of the signature at the file's end; an open of the set takes
    // the index's lock.
    const fs::path patcher = Patcher();
    const auto signatureAt = static_cast<std::int64_t>(fs::file_size(patcher) - PATCH_SIGNATURE_SIZE);
    std::uint32_t signatureReads = 0;
    std::uint32_t indexLocks = 0;
    for (const FaultCall& call : faultfs::Calls()) {
        const fs::path name = fs::path(call.path).filename();
        if (call.operation == FaultOperation::Read && name == patcher.filename() &&
            call.position == signatureAt) {
            ++signatureReads;
        }
        if (call.operation == FaultOperation::Lock && name == "DATA0.RKV") {
            ++indexLocks;
        }
    }
    faultfs::Reset();
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(signatureReads, 1u);
    EXPECT_EQ(indexLocks, c.indexOpens);
}

INSTANTIATE_TEST_SUITE_P(Plan, PlanReadsOnce,
                         ::testing::Values(OnceCase{"Accepted", false, false, EXIT_OK, 1},
                                           OnceCase{"ContainerRefused", true, false, EXIT_NO, 0},
                                           OnceCase{"ArchiveRefused", false, true, EXIT_NO, 1}),
                         [](const ::testing::TestParamInfo<OnceCase>& param) { return param.param.name; });

// A read that fails, of the container or of the index, is the plan's failure, with the file named;
// the same files read whole are judged as before.
TEST_F(PlanHonesty, AFailedReadIsNoRefusal) {
    Install({{3, Pattern(129, 1)}});
    const auto planFailingAt = [&](std::uint64_t number) {
        CFaultFileSystem volume;
        faultfs::Reset();
        faultfs::FailAt(number);
        faultfs::StartCounting();
        ToolResult result = RunTool(volume, {"plan", Patcher(), Arg(directory)});
        const std::vector<FaultCall> calls = faultfs::Calls();
        faultfs::Reset();
        return std::pair{result, calls};
    };
    const auto [clean, calls] = planFailingAt(0);
    ASSERT_EQ(clean.status, EXIT_OK) << clean.err;
    const fs::path patcher = Patcher();
    const auto signatureAt = static_cast<std::int64_t>(fs::file_size(patcher) - PATCH_SIGNATURE_SIZE);
    const auto firstRead = [&](const fs::path& name, std::int64_t position) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].operation == FaultOperation::Read && fs::path(calls[i].path).filename() == name &&
                (position < 0 || calls[i].position == position)) {
                return std::uint64_t{i + 1};
            }
        }
        return std::uint64_t{0};
    };
    const std::uint64_t containerRead = firstRead(patcher.filename(), signatureAt);
    const std::uint64_t indexRead = firstRead("DATA0.RKV", -1);
    ASSERT_NE(containerRead, 0u);
    ASSERT_NE(indexRead, 0u);

    const ToolResult container = planFailingAt(containerRead).first;
    EXPECT_EQ(container.status, EXIT_FAILED) << container.out;
    EXPECT_NE(container.err.find("cannot be read"), std::string::npos) << container.err;
    EXPECT_EQ(container.out.find("Can't"), std::string::npos) << container.out;

    const ToolResult index = planFailingAt(indexRead).first;
    EXPECT_EQ(index.status, EXIT_FAILED) << index.out;
    EXPECT_NE(index.err.find("DATA0.RKV"), std::string::npos) << index.err;
    EXPECT_NE(index.err.find("in full"), std::string::npos) << index.err;
}

TEST(SizeSurelyKept, IsTheNextCommonLimitAtOrAboveTheSize) {
    EXPECT_EQ(SizeSurelyKept(0), 0xFFFFFFFFu);
    EXPECT_EQ(SizeSurelyKept(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(SizeSurelyKept(0x100000000u), (std::uint64_t{1} << 44) - 0x10000);
    EXPECT_EQ(SizeSurelyKept(std::uint64_t{1} << 44),
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

#ifndef _WIN32
// A loose file that is a link out of the folder receives the run's bytes there; a directory or a
// FIFO under a loose file's name is no loose file. Plan and describe say so.
TEST_F(PlanHonesty, NamesLinksOutOfTheFolderAndWhatIsNoFile) {
    Install({{1207, Pattern(10, 1)}, {1208, Pattern(10, 2)}, {1209, Pattern(10, 3)}});
    testsupport::CScratchDirectory elsewhere;
    const fs::path outside = elsewhere / "victim.bin";
    fs::copy_file(LoosePath(directory, 0), outside);
    fs::remove(LoosePath(directory, 0));
    fs::create_symlink(outside, LoosePath(directory, 0));
    fs::remove(LoosePath(directory, 1));
    fs::create_directory(LoosePath(directory, 1));
    fs::remove(LoosePath(directory, 2));
    ASSERT_EQ(mkfifo(LoosePath(directory, 2).c_str(), 0600), 0);

    const ToolResult json = RunTool({"plan", Patcher(), Arg(directory), "--json"});
    const Json plan = ParsedJson(json.out);
    ASSERT_TRUE(plan.is_object()) << json.out << json.err;
    const Json& records = plan.at("records");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].at("outcome"), "looseOverwritten");
    EXPECT_EQ(records[0].at("looseLeadsTo"), Arg(fs::canonical(outside)));
    EXPECT_EQ(records[1].at("outcome"), "looseNotAFile");
    EXPECT_EQ(records[2].at("outcome"), "looseNotAFile");

    const ToolResult text = RunTool({"plan", Patcher(), Arg(directory)});
    EXPECT_NE(text.out.find("the loose file is a link to '" + Arg(fs::canonical(outside)) +
                            "', outside the folder"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("fails: the loose file's name is a directory, not a file"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("fails: the loose file's name is a FIFO, a device or a socket, not a file"),
              std::string::npos)
        << text.out;

    const ToolResult backup =
        RunTool({"backup", Patcher(), Arg(directory), "-o", Arg(elsewhere / "set.ptb")});
    EXPECT_EQ(backup.status, EXIT_OK) << backup.err;
    EXPECT_NE(backup.err.find("warning: res\\D00000.bin is a link to '" + Arg(fs::canonical(outside)) +
                              "', outside the folder"),
              std::string::npos)
        << backup.err;

    const ToolResult described = RunTool({"describe", Arg(directory), "--json"});
    const Json description = ParsedJson(described.out);
    ASSERT_TRUE(description.is_object()) << described.out << described.err;
    const Json& loose = description.at("looseFiles");
    ASSERT_EQ(loose.size(), 3u);
    EXPECT_EQ(loose[0].at("leadsTo"), Arg(fs::canonical(outside)));
    EXPECT_EQ(loose[1].at("notAFile"), "is a directory, not a file");
    EXPECT_EQ(loose[2].at("notAFile"), "is a FIFO, a device or a socket, not a file");
}
#endif

} // namespace
