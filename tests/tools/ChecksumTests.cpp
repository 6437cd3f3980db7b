// Checksummed patches: a patch made by build carries its checksum block; one changed byte of a
// payload, of the table, of the trailer head or of the block makes the patcher refuse it before it
// writes anything, and check and list name the damage. Containers without a block run as before.

#include "NativeFileSystem.h"
#include "container/ChecksumBlock.h"
#include "tests/e2e/PatchDirectory.h"
#include "tests/faultfs/FaultFileSystem.h"
#include "tests/tools/ArchiveFolder.h"
#include "tests/tools/JsonOutput.h"
#include "tests/tools/ToolRun.h"
#include "tools/containerwriter/ContainerWriter.h"
#include "tools/patchtool/text/TextFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using archivefolder::ArchiveFolder;
using archivefolder::Filler;
using testsupport::Bytes;
using tooltest::Arg;
using tooltest::RunTool;

const std::string REFUSED = "Can't read patch data\n";

// Where the parts of a container lie, read back from the patch as the reader finds them.
struct Layout {
    PatchTrailer trailer{};
    std::vector<PatchRecord> records;
    std::uint64_t trailerPosition = 0;
    std::uint64_t Block() const { return trailer.reserved; }
};

Layout ReadLayout(const fs::path& patch) {
    CNativeFileSystem fileSystem;
    const auto file = FileOrNull(fileSystem.OpenFile(FromNativePath(patch).c_str(), FILE_MODE_READ));
    PatchContainer container;
    Layout layout;
    if (!file || ReadContainer(*file, container) != ContainerStatus::Ready) {
        ADD_FAILURE() << "no container in " << patch;
        return layout;
    }
    layout.trailer = container.trailer;
    layout.records.assign(container.records.get(), container.records.get() + container.RecordCount());
    layout.trailerPosition = container.trailerPosition;
    return layout;
}

ContainerStatus ReadChecked(const fs::path& patch) {
    CNativeFileSystem fileSystem;
    const auto file = FileOrNull(fileSystem.OpenFile(FromNativePath(patch).c_str(), FILE_MODE_READ));
    PatchContainer container;
    return file ? ReadCheckedContainer(*file, container) : ContainerStatus::CannotOpen;
}

void FlipByte(const fs::path& file, std::uint64_t position) {
    Bytes bytes = testsupport::ReadFileBytes(file);
    ASSERT_LT(position, bytes.size());
    bytes[position] ^= 0x20;
    testsupport::WriteFileBytes(file, bytes);
}

// An archive of index entries and two loose files, and a patch of four records made by build for
// it: two entries (one payload over the check's 1 MiB read) and both loose files.
class ChecksummedPatch : public ::testing::Test {
protected:
    void SetUp() override {
        ArchiveFolder archive;
        for (std::size_t i = 0; i < 16; ++i) {
            archive.Append(i, Filler(64, static_cast<std::uint8_t>(i)));
        }
        archive.Loose(0, Filler(300, 40)).Loose(1, Filler(500, 41));
        archive.Write(Target());
        const std::pair<std::uint32_t, Bytes> payloads[] = {{3, Filler(48, 1)},
                                                            {11, Filler((3 << 19) + 7, 2)},
                                                            {1207, Filler(300, 3)},
                                                            {1208, Filler(700, 4)}};
        std::vector<std::string> arguments = {"build", "-o", Arg(Patch()), "--patcher",
                                              Arg(tooltest::PatcherPath())};
        for (const auto& [entry, bytes] : payloads) {
            const fs::path file = scratch / ("payload" + std::to_string(entry));
            testsupport::WriteFileBytes(file, bytes);
            arguments.push_back(std::to_string(entry) + "=" + Arg(file));
        }
        const tooltest::ToolResult built = RunTool(arguments);
        ASSERT_EQ(built.status, 0) << built.err;
    }

    fs::path Target() const { return scratch / "target"; }
    fs::path Patch() const { return Target() / testsupport::ExecutableFileName("patch"); }

    // Runs the patch in the target folder: what it printed, and whether every file stayed as it was.
    void ExpectRunRefusedAndNothingChanged(const std::string& message) {
        const auto before = e2e::Snapshot(Target());
        const testsupport::ProcessResult run = testsupport::RunProcess(Patch(), {}, Target(), "\n");
        e2e::ExpectPrinted(run, message);
        EXPECT_TRUE(e2e::Snapshot(Target()) == before) << "a file of the folder changed";
    }

    testsupport::CScratchDirectory scratch;
};

TEST_F(ChecksummedPatch, IsIntactAndApplies) {
    const Layout layout = ReadLayout(Patch());
    ASSERT_EQ(layout.records.size(), 4u);
    for (const PatchRecord& record : layout.records) {
        EXPECT_EQ(record.reserved, CHECKSUM_RECORD_MARK);
    }
    // The block lies between the table and the trailer.
    EXPECT_EQ(layout.Block(), layout.trailer.recordOffset + 4 * sizeof(PatchRecord));
    EXPECT_LE(layout.Block() + ChecksumBlockSize(4), layout.trailerPosition);

    const tooltest::ToolResult checked = RunTool({"check", Arg(Patch())});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(checked.out, tooltest::PatcherNamingLine() + "'" + Arg(Patch()) +
                               "': checksum block at offset " + GroupedNumber(layout.Block()) +
                               ", version 1, holds\n"
                               "table and trailer head: holds\n"
                               "record 0 (entry 3): holds\n"
                               "record 1 (entry 11): holds\n"
                               "record 2 (entry 1207): holds\n"
                               "record 3 (entry 1208): holds\n'" +
                               Arg(Patch()) + "': intact\n");
    const tooltest::ToolResult listed = RunTool({"list", Arg(Patch())});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\nchecksums: intact\n"), std::string::npos) << listed.out;

    const testsupport::ProcessResult run = testsupport::RunProcess(Patch(), {}, Target(), "\n");
    e2e::ExpectPrinted(run,
                       "Processing patch 3\nDone\nProcessing patch 11\nDone\nProcessing patch 1207\nDone\n"
                       "Processing patch 1208\nDone\nSuccess!\n");
    EXPECT_EQ(archivefolder::ReadArchive(Target()).entries[11], Filler((3 << 19) + 7, 2));
}

// Every byte from the table to the end of the trailer head, the padding before the trailer apart,
// is covered: changed, the container is refused by the run's own reader.
TEST_F(ChecksummedPatch, EveryByteOfTableBlockAndTrailerHeadIsGuarded) {
    const Layout layout = ReadLayout(Patch());
    const Bytes original = testsupport::ReadFileBytes(Patch());
    const std::uint64_t blockEnd = layout.Block() + ChecksumBlockSize(4);
    for (std::uint64_t at = layout.trailer.recordOffset;
         at < layout.trailerPosition + PATCH_TRAILER_HEAD_SIZE; ++at) {
        if (at >= blockEnd && at < layout.trailerPosition) {
            continue; // padding: read by nobody
        }
        Bytes damaged = original;
        damaged[at] ^= 0x01;
        testsupport::WriteFileBytes(Patch(), damaged);
        EXPECT_NE(ReadChecked(Patch()), ContainerStatus::Ready)
            << "byte " << at - layout.trailer.recordOffset << " after the table's start";
    }
}

// Bursts of damage, a sample of those the reader's own tests sweep, through the real patcher and
// check: the set ends as the intact patch leaves it or as it was, never otherwise.
struct Burst {
    const char* name;
    std::function<std::uint64_t(const Layout&)> start;
    std::function<std::uint64_t(const Layout&)> end;
    int kind; // 0 zeroed, 1 random, 2 flipped
};

std::uint64_t TableStart(const Layout& l) {
    return l.trailer.recordOffset;
}
std::uint64_t LastMark(const Layout& l) {
    return TableStart(l) + 3 * sizeof(PatchRecord) + 4;
}
std::uint64_t TrailerHeadEnd(const Layout& l) {
    return l.trailerPosition + PATCH_TRAILER_HEAD_SIZE;
}

const Burst BURSTS[] = {
    // The last record's mark, its offset and size, and the block's head: the signs next to each other.
    {"LastMarkAndBlockHeadFlipped", LastMark, [](const Layout& l) { return l.Block() + 12; }, 2},
    {"LastMarkAndBlockHeadRandom", LastMark, [](const Layout& l) { return l.Block() + 12; }, 1},
    {"TableAndBlockZeroed", TableStart, [](const Layout& l) { return l.trailerPosition; }, 0},
    {"TableAndBlockRandom", TableStart, [](const Layout& l) { return l.trailerPosition; }, 1},
    {"BlockAndTrailerPointerFlipped", [](const Layout& l) { return l.Block(); },
     [](const Layout& l) { return l.trailerPosition + 8; }, 2},
    {"Zeroed512ToTheTrailerPointer", [](const Layout& l) { return l.trailerPosition + 8 - 512; },
     [](const Layout& l) { return l.trailerPosition + 8; }, 0},
    {"Random512ToTheTrailerHeadEnd", [](const Layout& l) { return TrailerHeadEnd(l) - 512; }, TrailerHeadEnd,
     1},
    {"Flipped257FromTheTable", TableStart, [](const Layout& l) { return TableStart(l) + 257; }, 2},
};

TEST_F(ChecksummedPatch, BurstsOfDamageLeaveTheSetAsTheIntactPatchOrUntouched) {
    const Layout layout = ReadLayout(Patch());
    const Bytes intact = testsupport::ReadFileBytes(Patch());
    const auto before = e2e::Snapshot(Target());
    const auto putBack = [&] {
        for (const auto& [name, bytes] : before) {
            if (name.back() != '/') {
                testsupport::WriteFileBytes(Target() / name, bytes);
            }
        }
    };
    ASSERT_EQ(testsupport::RunProcess(Patch(), {}, Target(), "\n").exitCode, 0);
    const auto applied = e2e::Snapshot(Target());
    ASSERT_FALSE(applied == before);
    putBack();

    std::mt19937 random(24);
    const fs::path damaged = scratch / testsupport::ExecutableFileName("damaged");
    fs::copy_file(Patch(), damaged); // its mode, so that it runs
    for (const Burst& burst : BURSTS) {
        SCOPED_TRACE(burst.name);
        Bytes bytes = intact;
        for (std::uint64_t at = burst.start(layout);
             at < std::min<std::uint64_t>(burst.end(layout), bytes.size()); ++at) {
            bytes[at] = burst.kind == 0   ? 0
                        : burst.kind == 1 ? static_cast<std::uint8_t>(random())
                                          : static_cast<std::uint8_t>(~bytes[at]);
        }
        testsupport::WriteFileBytes(damaged, bytes);
        const testsupport::ProcessResult run = testsupport::RunProcess(damaged, {}, Target(), "\n");
        ASSERT_TRUE(run.started);
        const auto after = e2e::Snapshot(Target());
        EXPECT_TRUE(after == before || after == applied) << run.standardOutput;
        EXPECT_NE(RunTool({"check", Arg(damaged)}).status, EXIT_OK);
        putBack();
    }
}

struct DamageCase {
    const char* name;
    std::function<std::uint64_t(const Layout&)> position;
    std::string printed = REFUSED; // what the patcher prints before the prompt
    std::string damage = {};       // what check names, in its last line; empty: check refuses as list does
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

const DamageCase DAMAGE_CASES[] = {
    {"FirstPayload", [](const Layout& l) { return l.records[0].dataOffset + 5; }, REFUSED,
     "damaged: the payload of record 0 differs from its checksum"},
    {"PayloadPastItsFirstMebibyte", [](const Layout& l) { return l.records[1].dataOffset + (1 << 20) + 9; },
     REFUSED, "damaged: the payload of record 1 differs from its checksum"},
    {"LastByteOfALooseFilePayload",
     [](const Layout& l) { return l.records[3].dataOffset + l.records[3].dataSize - 1; }, REFUSED,
     "damaged: the payload of record 3 differs from its checksum"},
    {"TableEntryNumber", [](const Layout& l) { return l.trailer.recordOffset + sizeof(PatchRecord); },
     REFUSED, "damaged: the record table or the trailer head differs from its checksum"},
    {"TableDataSize", [](const Layout& l) { return l.trailer.recordOffset + 2 * sizeof(PatchRecord) + 12; },
     REFUSED, "damaged: the record table or the trailer head differs from its checksum"},
    {"TableRecordMark", [](const Layout& l) { return l.trailer.recordOffset + 3 * sizeof(PatchRecord) + 4; },
     REFUSED, "damaged: the record table or the trailer head differs from its checksum"},
    {"TrailerBlockPointer", [](const Layout& l) { return l.trailerPosition + 4; }, REFUSED,
     "damaged: the patch is marked as checksummed, but the trailer points at no checksum block"},
    {"TrailerTableOffset", [](const Layout& l) { return l.trailerPosition + 8; }, REFUSED,
     "damaged: the record table or the trailer head differs from its checksum"},
    {"TrailerVersion", [](const Layout& l) { return l.trailerPosition; }, "Can't read patch header\n"},
    {"BlockMagic", [](const Layout& l) { return l.Block() + 2; }, REFUSED,
     "damaged: the patch is marked as checksummed, but the trailer points at no checksum block"},
    {"BlockVersion", [](const Layout& l) { return l.Block() + 8; }, REFUSED,
     "damaged: the checksum block names version 33, not 1"},
    {"BlockRecordCount", [](const Layout& l) { return l.Block() + 12; }, REFUSED,
     "damaged: the checksum block at offset"},
    {"BlockTableChecksum", [](const Layout& l) { return l.Block() + 16; }, REFUSED,
     "damaged: the checksum block's own checksum fails"},
    {"BlockPayloadChecksum", [](const Layout& l) { return l.Block() + 24 + 2 * 8 + 3; }, REFUSED,
     "damaged: the checksum block's own checksum fails"},
    {"BlockOwnChecksum", [](const Layout& l) { return l.Block() + 24 + 4 * 8 + 7; }, REFUSED,
     "damaged: the checksum block's own checksum fails"},
};

class DamagedPatch : public ChecksummedPatch, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedPatch, IsRefusedBeforeAnyFileChangesAndCheckNamesTheDamage) {
    const DamageCase& c = GetParam();
    FlipByte(Patch(), c.position(ReadLayout(Patch())));
    ExpectRunRefusedAndNothingChanged(c.printed);

    const tooltest::ToolResult checked = RunTool({"check", Arg(Patch())});
    // Damage that leaves the container unreadable is trouble; damage the checksums find is a "no".
    EXPECT_EQ(checked.status, c.damage.empty() ? EXIT_FAILED : EXIT_NO);
    const tooltest::ToolResult listed = RunTool({"list", Arg(Patch())});
    EXPECT_EQ(listed.status, EXIT_FAILED);
    if (c.damage.empty()) {
        EXPECT_EQ(checked.err, listed.err);
        return;
    }
    EXPECT_NE(checked.out.find("': " + c.damage), std::string::npos) << checked.out;
    EXPECT_NE(checked.err.find("get the patch again"), std::string::npos) << checked.err;
    EXPECT_NE(listed.out.find("\nchecksums: " + c.damage), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find("Can't read patch data"), std::string::npos) << listed.err;
}

INSTANTIATE_TEST_SUITE_P(Checksums, DamagedPatch, ::testing::ValuesIn(DAMAGE_CASES),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A block whose read fails is no block that does not fit: check names the read, and still judges
// nothing it could not read.
TEST_F(ChecksummedPatch, CheckTellsAFailedReadOfTheBlockFromABlockThatDoesNotFit) {
    const Layout layout = ReadLayout(Patch());
    CFaultFileSystem faulty;
    faultfs::Reset();
    faultfs::StartCounting();
    ASSERT_EQ(RunTool(faulty, {"check", Arg(Patch())}).status, EXIT_OK);
    faultfs::StopCounting();
    // The read of the block's checksums, which follow its head.
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < faultfs::Calls().size() && number == 0; ++i) {
        const FaultCall& call = faultfs::Calls()[i];
        if (call.operation == FaultOperation::Read &&
            call.position == static_cast<std::int64_t>(layout.Block() + sizeof(ChecksumBlockHead))) {
            number = i + 1;
        }
    }
    ASSERT_NE(number, 0u) << "check read no checksums after the block's head";

    faultfs::Reset();
    faultfs::FailAt(number);
    faultfs::StartCounting();
    const tooltest::ToolResult checked = RunTool(faulty, {"check", Arg(Patch())});
    faultfs::StopCounting();
    EXPECT_EQ(faultfs::FaultsInjected(), 1u);
    EXPECT_EQ(checked.status, EXIT_NO);
    EXPECT_NE(checked.out.find("': damaged: the checksum block at offset " + GroupedNumber(layout.Block()) +
                               " cannot be read in full"),
              std::string::npos)
        << checked.out;
}

TEST_F(ChecksummedPatch, CheckJsonNamesTheDamagedRecord) {
    FlipByte(Patch(), ReadLayout(Patch()).records[2].dataOffset);
    const tooltest::ToolResult checked = RunTool({"check", "--json", Arg(Patch())});
    EXPECT_EQ(checked.status, EXIT_NO);
    const tooltest::Json document = tooltest::ParsedJson(checked.out);
    ASSERT_TRUE(document.is_object()) << checked.out;
    EXPECT_EQ(document["intact"], false);
    EXPECT_EQ(document["checksums"]["state"], "damaged");
    const tooltest::Json& records = document["records"];
    ASSERT_EQ(records.size(), 4u) << checked.out;
    EXPECT_EQ(records[2]["entry"], 1207);
    EXPECT_EQ(records[2]["checksum"], "differs");
    EXPECT_EQ(records[3]["entry"], 1208);
    EXPECT_EQ(records[3]["checksum"], "holds");
}

// A block of another version, sealed with its own checksum as its writer would: the reader knows
// only version 1, so the patch is refused and check names the version.
TEST_F(ChecksummedPatch, ResealedBlockOfAnotherVersionIsRefusedAndNamed) {
    const Layout layout = ReadLayout(Patch());
    Bytes bytes = testsupport::ReadFileBytes(Patch());
    ChecksumBlockHead head{};
    std::memcpy(&head, bytes.data() + layout.Block(), sizeof(head));
    head.version = 2;
    std::memcpy(bytes.data() + layout.Block(), &head, sizeof(head));
    std::uint64_t payloadChecksums[4] = {};
    std::memcpy(payloadChecksums, bytes.data() + layout.Block() + sizeof(head), sizeof(payloadChecksums));
    const std::uint64_t own = BlockChecksum(head, payloadChecksums);
    std::memcpy(bytes.data() + layout.Block() + sizeof(head) + sizeof(payloadChecksums), &own, sizeof(own));
    testsupport::WriteFileBytes(Patch(), bytes);

    ExpectRunRefusedAndNothingChanged(REFUSED);
    const tooltest::ToolResult checked = RunTool({"check", Arg(Patch())});
    EXPECT_EQ(checked.status, EXIT_NO);
    EXPECT_NE(checked.out.find("': damaged: the checksum block names version 2, not 1\n"), std::string::npos)
        << checked.out;
    const tooltest::Json document = tooltest::ParsedJson(RunTool({"check", "--json", Arg(Patch())}).out);
    EXPECT_EQ(document["checksums"]["version"], 2);
    EXPECT_EQ(document["checksums"]["block"], false);
}

// When the block's own checksum fails, none of its payload checksums is believed: list gives no
// verdict for any record, not "holds" for those whose checksums happen to match.
TEST_F(ChecksummedPatch, ListJsonGivesNoRecordVerdictFromADamagedBlock) {
    FlipByte(Patch(), ReadLayout(Patch()).Block() + sizeof(ChecksumBlockHead) + sizeof(std::uint64_t));
    const tooltest::ToolResult listed = RunTool({"list", "--json", Arg(Patch())});
    EXPECT_EQ(listed.status, EXIT_FAILED);
    const tooltest::Json document = tooltest::ParsedJson(listed.out);
    ASSERT_TRUE(document.is_object()) << listed.out;
    EXPECT_EQ(document["checksums"]["state"], "damaged");
    EXPECT_EQ(document["checksums"]["block"], false);
    ASSERT_EQ(document["records"].size(), 4u) << listed.out;
    for (const tooltest::Json& record : document["records"]) {
        EXPECT_TRUE(record["checksum"].is_null()) << record.dump();
    }
}

// A preview of the run reads the patch as the run does: a damaged patch is refused, not foretold
// to succeed, and verify does not take its payloads for the ones in place.
TEST_F(ChecksummedPatch, PlanAndVerifyRefuseADamagedPatch) {
    ASSERT_EQ(testsupport::RunProcess(Patch(), {}, Target(), "\n").exitCode, 0);
    FlipByte(Patch(), ReadLayout(Patch()).records[1].dataOffset + 17);
    // plan foretells the run's failure (a "no"); verify cannot read the payloads to compare (trouble).
    for (const auto& [verb, status] : {std::pair{"plan", EXIT_NO}, {"verify", EXIT_FAILED}}) {
        SCOPED_TRACE(verb);
        const tooltest::ToolResult result = RunTool({verb, Arg(Patch()), Arg(Target())});
        EXPECT_EQ(result.status, status);
        EXPECT_NE((result.out + result.err).find("Can't read patch data"), std::string::npos)
            << result.out << result.err;
        EXPECT_EQ(result.out.find("would succeed"), std::string::npos) << result.out;
    }
}

TEST(PlainPatch, CheckSaysItCarriesNoChecksums) {
    testsupport::CScratchDirectory scratch;
    const fs::path payload = scratch / "payload.bin";
    testsupport::WriteFileBytes(payload, Filler(100, 1));
    const fs::path patch = scratch / testsupport::ExecutableFileName("patch");
    const tooltest::ToolResult built =
        RunTool({"build", "-o", Arg(patch), "--patcher", Arg(tooltest::PatcherPath()), "--no-checksums",
                 "5=" + Arg(payload)});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(ReadLayout(patch).trailer.reserved, 0u);

    const tooltest::ToolResult checked = RunTool({"check", Arg(patch)});
    EXPECT_EQ(checked.status, EXIT_FAILED);
    EXPECT_EQ(checked.out, tooltest::PatcherNamingLine() + "'" + Arg(patch) + "': no checksums\n");
    EXPECT_NE(checked.err.find("carries no checksums"), std::string::npos) << checked.err;
    const tooltest::ToolResult listed = RunTool({"list", Arg(patch)});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\nchecksums: none\n"), std::string::npos) << listed.out;
}

// Containers without a well-formed block run as they always did, both payloads written, whatever
// their reserved fields hold, unless those carry a sign of a block: one record's mark is as sure a
// sign as all of them, so damage to the other marks and to the block's magic cannot make a
// checksummed container plain.
struct PlainCase {
    const char* name;
    std::function<void(CContainerWriter&, PatchTrailer&)> edit;
    bool refused = false; // as a checksummed container whose block is lost
};

void PrintTo(const PlainCase& c, std::ostream* out) {
    *out << c.name;
}

const PlainCase PLAIN_CASES[] = {
    {"ReservedZero", [](CContainerWriter&, PatchTrailer&) {}},
    {"TrailerReservedPastTheFile", [](CContainerWriter&, PatchTrailer& t) { t.reserved = 0xDEADBEEF; }},
    {"TrailerReservedAtAPayload",
     [](CContainerWriter& w, PatchTrailer& t) { t.reserved = w.Record(0).dataOffset; }},
    {"TrailerReservedAtTheTable", [](CContainerWriter&, PatchTrailer& t) { t.reserved = t.recordOffset; }},
    {"TrailerReservedTooNearTheEnd",
     [](CContainerWriter& w, PatchTrailer& t) {
         t.reserved = static_cast<std::uint32_t>(w.EndPosition() - 30);
     }},
    {"RecordsReservedArbitrary",
     [](CContainerWriter& w, PatchTrailer& t) {
         w.Record(0).reserved = 0x12345678;
         w.Record(1).reserved = 0xFFFFFFFF;
         t.reserved = 7;
     }},
    // Where nothing lies between the table and the trailer, its end is the trailer's own position.
    {"TrailerReservedAtItsOwnPosition",
     [](CContainerWriter& w, PatchTrailer& t) {
         t.reserved = static_cast<std::uint32_t>(w.EndPosition() - sizeof(PatchTrailer));
     }},
    {"MarkOnOneRecordOnly",
     [](CContainerWriter& w, PatchTrailer& t) {
         w.Record(1).reserved = CHECKSUM_RECORD_MARK;
         t.reserved = 0xFFFFFFFF;
     },
     true},
};

class PlainContainer : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainContainer, AppliesAsBeforeUnlessItCarriesASign) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher([](std::uint64_t size) {
        CContainerWriter writer(size);
        writer.AddPayload(3, Filler(30, 7));
        writer.AddPayload(1207, Filler(90, 8));
        PatchTrailer trailer = writer.DefaultTrailer();
        GetParam().edit(writer, trailer);
        return writer.Finish(trailer);
    });
    ArchiveFolder archive;
    archive.Append(3, Filler(64, 1)).Loose(0, Filler(10, 2));
    archive.Write(patch.Directory().Path());
    if (GetParam().refused) {
        const auto before = e2e::Snapshot(patch.Directory().Path());
        e2e::ExpectPrinted(patch.Run(), REFUSED);
        EXPECT_TRUE(e2e::Snapshot(patch.Directory().Path()) == before);
        return;
    }

    e2e::ExpectPrinted(patch.Run(), "Processing patch 3\nDone\nProcessing patch 1207\nDone\nSuccess!\n");
    const archivefolder::ArchiveReading reading = archivefolder::ReadArchive(patch.Directory().Path());
    EXPECT_EQ(reading.entries[3], Filler(30, 7));
    EXPECT_EQ(reading.looseFiles.at(0), Filler(90, 8));
}

INSTANTIATE_TEST_SUITE_P(Checksums, PlainContainer, ::testing::ValuesIn(PLAIN_CASES),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

} // namespace
