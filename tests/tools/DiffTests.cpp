// patchtool diff: the patch it makes, run by the real patcher on a copy of ORIGINAL, leaves every
// entry and loose file reading as in MODIFIED; and each difference the patcher cannot make is
// refused with its status and message, leaving no patch behind.

#include "tests/faultfs/FaultFileSystem.h"
#include "tests/support/CaseName.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"
#include "tests/tools/ArchiveFolder.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using archivefolder::ArchiveFolder;
using archivefolder::Bytes;
using archivefolder::Filler;
using tooltest::Arg;
using tooltest::RunTool;

// Twelve entries of varied lengths, each in a slot of its own, entry 4 packed; three loose files.
ArchiveFolder Sample(std::size_t count = ARCHIVE_SHORT_ENTRY_COUNT) {
    ArchiveFolder folder(count);
    for (std::size_t i = 0; i < 12; ++i) {
        // Lengths run from 40 bytes for entry 0 to 40 + 23 * 11 = 293 for entry 11. The refusal
        // messages below quote numbers that follow from them, such as 224 bytes for entry 8 (40 +
        // 23 * 8), so a change here must be carried into those texts.
        folder.Append(i, Filler(40 + 23 * i, static_cast<std::uint8_t>(i)), i == 4 ? 1 : 0);
    }
    for (std::uint32_t r = 0; r < 3; ++r) {
        // Loose files 0, 1 and 2 hold 300, 350 and 400 bytes, and their second Filler argument
        // starts at 100, apart from the 0 to 11 of the entries.
        folder.Loose(r, Filler(300 + 50 * r, static_cast<std::uint8_t>(100 + r)));
    }
    return folder;
}

// Two archive folders with names beyond ASCII, and a folder of its own for the patch.
class DiffTest : public ::testing::Test {
public:
    // These paths are public because the lambdas in the case tables are no members of the fixture:
    // they get a const DiffTest& and build arguments and expected messages from it. The u8 literal
    // makes the path convert from UTF-8, whatever the narrow encoding of the platform is.
    fs::path Original() const { return scratch / fs::path(u8"original-\u00fc"); }
    fs::path Modified() const { return scratch / fs::path(u8"modified-\u00e9"); }
    fs::path Missing() const { return scratch / "none"; }
    fs::path OutFolder() const { return scratch / "out"; }
    fs::path Out() const {
        fs::path name(u8"p\u00e4tch");
        // The += joins the platform's executable ending to the name itself, where / would start a
        // new path component.
        name += testsupport::ExecutableFileName("");
        return OutFolder() / name;
    }
    // Paths stand in single quotes in the tool's messages, so expected texts are put together with
    // this.
    static std::string Quoted(const fs::path& path) { return "'" + Arg(path) + "'"; }

    // A fresh start for each case of a table.
    void Write(const ArchiveFolder& original, const ArchiveFolder& modified) const {
        for (const fs::directory_entry& item : fs::directory_iterator(scratch.Path())) {
            fs::remove_all(item.path());
        }
        original.Write(Original());
        modified.Write(Modified());
        // The folder for the patch starts empty, which lets a refusal be checked by listing it:
        // whatever is found there was left by the run.
        fs::create_directories(OutFolder());
    }
    tooltest::ToolResult Diff() const {
        return RunTool({"diff", Arg(Original()), Arg(Modified()), "-o", Arg(Out())});
    }

private:
    testsupport::CScratchDirectory scratch;

protected:
    fs::path Scratch() const { return scratch.Path(); }
};

// The entry numbers of the lines "entry N: ..." that diff prints.
std::vector<std::uint32_t> PrintedEntries(const std::string& out) {
    std::vector<std::uint32_t> entries;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // With the start position 0, rfind matches only at the beginning of the line, so a line
        // that merely mentions an entry further on is not counted.
        if (line.rfind("entry ", 0) == 0) {
            // The prefix "entry " is six characters long, and stoul stops at the colon: "entry
            // 1207: ..." gives 1207. A line with no number there makes stoul throw, which fails
            // the test.
            entries.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(6))));
        }
    }
    return entries;
}

// The folders are given as functions, so that listing the cases builds no archive. The modify
// function gets a copy of what original returned and edits it, which leaves everything it doesn't
// touch alike on both sides.
struct PairCase {
    std::string name;
    std::function<ArchiveFolder()> original;
    std::function<void(ArchiveFolder&)> modify;
    std::vector<std::uint32_t> entries; // what the patch carries, in order
    // When this is empty the test demands an empty standard error, so a case that is expected to
    // warn has to say so here.
    std::string warning = {};           // part of standard error, when there is one
};

// In the expected numbers, an archive entry stands under its own index and loose file r under 1207
// + r: a change to loose file 1 is expected as 1208. The numbers are listed in ascending order,
// whatever order the changes were made in.
std::vector<PairCase> PairCases() {
    return {
        {"same length, new bytes, written in place",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f.Place(3, f.entries[3].offset, Filler(f.entries[3].size, 77)); },
         {3}},
        {"grown and shrunk entries that MODIFIED moved",
         [] { return Sample(); },
         [](ArchiveFolder& f) {
             // Entry 7 grows from 201 to 500 bytes and entry 2 shrinks from 86 to 20. They are
             // changed in the order 7, 2 but expected as 2, 7.
             f.Append(7, Filler(500, 8));
             f.Append(2, Filler(20, 9));
         },
         {2, 7}},
        {"packed original rewritten plain; packing changed with the bytes kept",
         [] { return Sample(); },
         [](ArchiveFolder& f) {
             f.Append(4, Filler(f.entries[4].size, 200));
             // Entry 5 keeps its bytes and only its packing goes from 0 to 3. That is no reason to
             // refuse: the patch carries entry 4 alone, and the difference in packing is reported
             // as a warning.
             f.entries[5].packing = 3;
         },
         {4},
         "warning: entry 5: packing 0 in "},
        {"loose payload changed, the others kept",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f.Loose(1, Filler(70000, 5)); },
         {1208}},
        {"malformed loose file in ORIGINAL",
         [] { return Sample().LooseRaw(2, Filler(100, 1)); },
         [](ArchiveFolder& f) { f.Loose(2, Filler(10, 2)); },
         {1209}},
        {"long layout: the last entry patches reach, and the first loose file",
         [] {
             // Entry 1300 lies beyond the patch numbers but is the same on both sides, so it must
             // not stop the patch. The refusal table has the counterpart, where entry 1300
             // changes.
             return Sample(ARCHIVE_LONG_ENTRY_COUNT).Append(1206, Filler(64, 1)).Append(1300, Filler(64, 2));
         },
         [](ArchiveFolder& f) {
             // The two changes sit on either side of the border between the number ranges: 1206 is
             // still an archive entry, while 1207 already means loose file 0, also in the long
             // layout.
             f.Append(1206, Filler(90, 3));
             f.Loose(0, Filler(5, 4));
         },
         {1206, 1207}},
        {"MODIFIED laid out anew, with several changes",
         [] { return Sample(); },
         [](ArchiveFolder& f) {
             ArchiveFolder fresh;
             // The condition compares before it decrements, so the body sees 11 down to 0 and the
             // unsigned index never wraps inside it. Contents and packing match Sample, so the
             // entries differ in their place only and must not be reported.
             for (std::size_t i = 12; i-- > 0;) { // the same entries, in reverse order
                 fresh.Append(i, Filler(40 + 23 * i, static_cast<std::uint8_t>(i)), i == 4 ? 1 : 0);
             }
             // Only these are real changes among the entries: 0 goes from 40 to 41 bytes, 11 from
             // 293 to 1000, and 20, which Sample leaves empty, gets 3 bytes.
             fresh.Append(0, Filler(41, 50)).Append(11, Filler(1000, 51)).Append(20, Filler(3, 52));
             // Without the loose files of the original, numbers 1 and 2 would be in ORIGINAL only,
             // which diff refuses.
             fresh.looseFiles = f.looseFiles;
             fresh.Loose(0, Filler(1, 53));
             f = fresh;
         },
         {0, 11, 20, 1207}},
    };
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its output;
// without it the struct would be printed as raw bytes.
void PrintTo(const PairCase& c, std::ostream* out) {
    *out << c.name;
}

class DiffPatch : public DiffTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(DiffPatch, PatchMakesACopyOfOriginalReadAsModified) {
    const PairCase& c = GetParam();
    const ArchiveFolder original = c.original();
    ArchiveFolder modified = original;
    c.modify(modified);
    Write(original, modified);

    const tooltest::ToolResult diff = Diff();
    // Everything after this needs the patch file, so a failed diff ends the test here and shows
    // what the tool said.
    ASSERT_EQ(diff.status, 0) << diff.err;
    EXPECT_EQ(PrintedEntries(diff.out), c.entries) << diff.out;
    // The text stops at "payload", which fits both one payload and several.
    EXPECT_NE(diff.out.find("'" + Arg(Out()) + "': " + std::to_string(c.entries.size()) + " payload"),
              std::string::npos)
        << diff.out;
    if (c.warning.empty()) {
        EXPECT_EQ(diff.err, "");
    } else {
        EXPECT_NE(diff.err.find(c.warning), std::string::npos) << diff.err;
    }

    // The patch runs on a third folder, so that ORIGINAL and MODIFIED stay as diff saw them.
    const fs::path target = Scratch() / "target";
    original.Write(target);
    const fs::path patch = target / testsupport::ExecutableFileName("patch");
    testsupport::CopyFile(Out(), patch);
    // The patch takes no arguments: it lies in the folder it is to change and is started with that
    // as its directory.
    const testsupport::ProcessResult run = testsupport::RunProcess(patch, {}, target, "\n");
    ASSERT_TRUE(run.started);
    EXPECT_NE(run.standardOutput.find("Success!"), std::string::npos) << run.standardOutput;
    // What the archives read as is compared, not their files, since a patched copy may lay its
    // data out differently from MODIFIED. EXPECT_TRUE keeps a failure from printing both archives
    // in full.
    EXPECT_TRUE(archivefolder::ReadArchive(target) == archivefolder::ReadArchive(Modified()));
}

INSTANTIATE_TEST_SUITE_P(Diff, DiffPatch, ::testing::ValuesIn(PairCases()),
                         [](const ::testing::TestParamInfo<PairCase>& param) {
                             // GoogleTest wants test names that are unique and made of letters,
                             // digits and underscores, so the free text of a case is converted,
                             // and two cases must still differ after that.
                             return testsupport::CaseName(param.param.name);
                         });

struct RefusalCase {
    std::string name;
    std::function<ArchiveFolder()> original;
    std::function<void(ArchiveFolder&)> modify;
    // Parts of standard error, given the test for the folders' names.
    std::function<std::vector<std::string>(const DiffTest&)> messages;
    int status = EXIT_FAILED;
    // An empty function counts as false, and the test then runs the usual diff of the two folders.
    std::function<std::vector<std::string>(const DiffTest&)> arguments = {}; // when not the usual ones
};

std::vector<RefusalCase> RefusalCases() {
    using Messages = std::vector<std::string>;
    // Makes the messages function for a refusal whose text names no folder, and adds the closing
    // line that diff prints for a single difference. The message is captured by value because the
    // returned lambda outlives this call.
    const auto one = [](std::string message) {
        return [message](const DiffTest&) {
            return Messages{message, "no patch written: the patcher cannot express this difference"};
        };
    };
    return {
        {"index layouts differ", [] { return Sample(); },
         [](ArchiveFolder& f) { f = Sample(ARCHIVE_LONG_ENTRY_COUNT); },
         [](const DiffTest& t) {
             return Messages{"the index layouts differ: " + DiffTest::Quoted(t.Original()) +
                             " has 1207 entries, " + DiffTest::Quoted(t.Modified()) + " 1366"};
         }},
        {"changed entry packed in MODIFIED", [] { return Sample(); },
         [](ArchiveFolder& f) { f.Append(6, Filler(10, 1), 2); },
         [](const DiffTest& t) {
             return Messages{"entry 6 differs and is packed in " + DiffTest::Quoted(t.Modified()) +
                             " (packing 2): the patcher writes plain entries only"};
         }},
        {"long layout entry past the patch numbers", [] { return Sample(ARCHIVE_LONG_ENTRY_COUNT); },
         [](ArchiveFolder& f) { f.Append(1300, Filler(10, 1)); },
         one("entry 1300 differs, but no patch entry number reaches it: the 1366-entry layout's entries from "
             "1207 on cannot be patched")},
        {"entry emptied in MODIFIED", [] { return Sample(); },
         [](ArchiveFolder& f) { f.entries[9] = ArchiveEntry{}; },
         [](const DiffTest& t) {
             return Messages{"entry 9 is empty in " + DiffTest::Quoted(t.Modified()) +
                             ": the patcher cannot empty an entry"};
         }},
        {"loose file in MODIFIED only", [] { return Sample(); },
         [](ArchiveFolder& f) { f.Loose(40, Filler(10, 1)); },
         [](const DiffTest& t) {
             return Messages{"res\\D00040.bin is in " + DiffTest::Quoted(t.Modified()) +
                             " only: the patcher never creates a loose file"};
         }},
        {"loose file in ORIGINAL only", [] { return Sample(); },
         [](ArchiveFolder& f) { f.looseFiles.erase(2); },
         [](const DiffTest& t) {
             return Messages{"res\\D00002.bin is in " + DiffTest::Quoted(t.Original()) +
                             " only: a patch cannot remove a loose file"};
         }},
        {"loose payload over 507 chunks", [] { return Sample(); },
         [](ArchiveFolder& f) {
             LooseFileHeader header{};
             // The header is first built for the largest payload allowed, 507 * 262,144 =
             // 132,907,008 bytes, and then raised by one. The file consists of the header alone,
             // so the limit is tested without writing 132 MB, and diff has to judge by the size
             // the header states.
             BuildLooseFileHeader(LOOSE_CHUNK_LIMIT * LOOSE_CHUNK_SIZE, header);
             header.totalSize += 1;
             Bytes file(sizeof(header));
             std::memcpy(file.data(), &header, sizeof(header));
             f.LooseRaw(0, file);
         },
         one("holds a payload of 132,907,009 bytes: a loose file takes at most 507 chunks of 262,144 bytes")},
        {"loose payload emptied", [] { return Sample(); }, [](ArchiveFolder& f) { f.Loose(1, {}); },
         one("res\\D00001.bin has an empty payload in ")},
        {"record past the end of the data file", [] { return Sample(); },
         [](ArchiveFolder& f) { f.entries[8].offset = f.data.size() - 10; },
         [](const DiffTest& t) {
             // Only the offset was moved, to 2,176 - 10 = 2,166, so the 224 bytes of the entry
             // would end at 2,390, past the end of the data.
             return Messages{
                 "entry 8 of " + DiffTest::Quoted(t.Modified()) +
                 " points outside its data file (offset 2,166, size 224 bytes, DATA1.RKV holds 2,176 bytes)"};
         }},
        // MODIFIED's entry 8 is moved and longer, so nothing reads ORIGINAL's bytes: only the check
        // of its records stops a patch made against bytes that are not there.
        {"record of ORIGINAL past the end of its data file",
         [] {
             ArchiveFolder folder = Sample();
             // MODIFIED starts as a copy of this folder and so has the bad record too, until the
             // Append in its modify function gives entry 8 a new place. The message must therefore
             // name ORIGINAL.
             folder.entries[8].offset = folder.data.size() - 10;
             return folder;
         },
         [](ArchiveFolder& f) { f.Append(8, Filler(300, 9)); },
         [](const DiffTest& t) {
             return Messages{
                 "entry 8 of " + DiffTest::Quoted(t.Original()) +
                 " points outside its data file (offset 2,166, size 224 bytes, DATA1.RKV holds 2,176 bytes)"};
         }},
        {"write in place that reaches the next entry",
         [] { return ArchiveFolder().Place(0, 0, Filler(100, 1)).Place(1, 100, Filler(50, 2)); },
         [](ArchiveFolder& f) { f.Place(0, 200, Filler(101, 3)); },
         [](const DiffTest& t) {
             // Entry 0 grows from 100 to 101 bytes. The write is expected to cover bytes 0 to 128,
             // more than the payload itself, and entry 1 starts at 100. MODIFIED holds the new
             // bytes at 200, clear of its own entry 1, so the overlap arises only in the patched
             // original.
             return Messages{
                 "entry 0: the patcher would write it in place over bytes 0 to 128 of the data file of " +
                 DiffTest::Quoted(t.Original()) + ", where entry 1 lies (100 to 150)"};
         }},
        {"two refusals at once", [] { return Sample(); },
         [](ArchiveFolder& f) {
             f.Append(6, Filler(10, 1), 2);
             f.Loose(41, Filler(10, 1));
         },
         [](const DiffTest&) {
             // Both differences must be reported in one run, not just the first, and the closing
             // line then gives their count instead of "this difference".
             return Messages{"entry 6 differs and is packed", "res\\D00041.bin is in ",
                             "no patch written: the patcher cannot express 2 of the differences"};
         }},
        {"nothing differs", [] { return Sample(); }, [](ArchiveFolder&) {},
         [](const DiffTest& t) {
             // Equal folders count as a failure too: the case keeps the default status
             // EXIT_FAILED.
             return Messages{DiffTest::Quoted(t.Original()) + " and " + DiffTest::Quoted(t.Modified()) +
                             " read the same: there is nothing to patch"};
         }},
        {"ORIGINAL holds no archive", [] { return Sample(); }, [](ArchiveFolder&) {},
         [](const DiffTest& t) {
             const fs::path missing = t.Missing() / "DATA0.RKV";
             // The reason for the failed open is worded by the platform, so it is asked for at run
             // time instead of being spelled out.
             return Messages{"cannot open " + DiffTest::Quoted(missing) + ": " +
                             archivefolder::OpenFailureText(missing)};
         },
         EXIT_FAILED,
         [](const DiffTest& t) {
             return std::vector<std::string>{"diff", Arg(t.Missing()), Arg(t.Modified()), "-o", Arg(t.Out())};
         }},
        {"no output named", [] { return Sample(); }, [](ArchiveFolder&) {},
         [](const DiffTest&) {
             // A mistake in the command line exits with 2, apart from the EXIT_FAILED of a refused
             // difference, and the usage follows the message on the next line.
             return Messages{"patchtool diff: missing the output file: -o OUT\nUsage: patchtool diff "};
         },
         2,
         [](const DiffTest& t) {
             return std::vector<std::string>{"diff", Arg(t.Original()), Arg(t.Modified())};
         }},
    };
}

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class DiffRefusal : public DiffTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DiffRefusal, RefusesWhatThePatcherCannotMakeAndWritesNothing) {
    const RefusalCase& c = GetParam();
    const ArchiveFolder original = c.original();
    ArchiveFolder modified = original;
    c.modify(modified);
    Write(original, modified);

    const tooltest::ToolResult diff = c.arguments ? RunTool(c.arguments(*this)) : Diff();
    EXPECT_EQ(diff.status, c.status);
    // A refusal speaks on standard error only, so a script reading the output gets nothing that
    // looks like a result.
    EXPECT_EQ(diff.out, "");
    for (const std::string& message : c.messages(*this)) {
        EXPECT_NE(diff.err.find(message), std::string::npos)
            << "wanted: " << message << "\ngot: " << diff.err;
    }
    // The whole folder is listed instead of asking for the patch by name, so a leftover under a
    // temporary name fails the test as well.
    EXPECT_EQ(tooltest::Listing(OutFolder()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Diff, DiffRefusal, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) {
                             return testsupport::CaseName(param.param.name);
                         });

// A loose file that both sides hold alike is opened and sized once on each side: its size comes from
// the read that judges it, and a read that fails is told apart there, not by asking again.
TEST_F(DiffTest, SizesEachComparedLooseFileOnce) {
    ArchiveFolder modified = Sample();
    // One loose file has to differ, 420 bytes against 350, or diff would refuse for want of
    // anything to patch. File 0 stays alike and is the one observed.
    modified.Loose(1, Filler(420, 7));
    Write(Sample(), modified);
    CFaultFileSystem volume;
    // The fault-injecting file system keeps its record outside the object, so calls left by an
    // earlier test are cleared before counting starts.
    faultfs::Reset();
    faultfs::StartCounting();
    const tooltest::ToolResult result =
        RunTool(volume, {"diff", Arg(Original()), Arg(Modified()), "-o", Arg(Out())});
    // The side of each open and size query of that file.
    const std::wstring unchanged = LooseFileName(0);
    std::vector<std::string> opened;
    std::vector<std::string> sized;
    for (const FaultCall& call : faultfs::Calls()) {
        // Both sides hold the file under the same name, so the end of the path picks it out on
        // either side and the folder name then tells the side.
        if (!call.path.ends_with(unchanged)) {
            continue;
        }
        const std::string side = call.path.find(L"original-") != std::wstring::npos ? "original" : "modified";
        if (call.operation == FaultOperation::Open) {
            opened.push_back(side);
        }
        if (call.operation == FaultOperation::Size) {
            sized.push_back(side);
        }
    }
    // Cleared before the first assertion that can end the test, so that a failure doesn't carry
    // the record over into the next one.
    faultfs::Reset();
    ASSERT_EQ(result.status, EXIT_OK) << result.err;
    // Which side is read first doesn't matter here, so the order is evened out. The number of
    // calls is kept: a second size query on ORIGINAL would give modified, original, original and
    // fail.
    std::sort(opened.begin(), opened.end());
    std::sort(sized.begin(), sized.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"modified", "original"}));
    EXPECT_EQ(sized, (std::vector<std::string>{"modified", "original"}));
}

} // namespace
