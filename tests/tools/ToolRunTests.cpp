// The real patchtool and patcher together, as someone preparing a patch uses them: a sample, a
// patch built for it, the patch run in the sample's folder; names beyond ASCII on both builds.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/text/TextFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using tooltest::Arg;
using tooltest::RunToolProcess;

// Every file of the archive set in `directory`, by name.
std::vector<std::pair<std::string, testsupport::Bytes>> ArchiveFiles(const fs::path& directory) {
    // Names are paired with contents, so == on two results fails on a missing, extra or renamed
    // file in res as well as on changed bytes. The order is the same for each directory: two fixed
    // names, then Listing's sorted ones.
    std::vector<std::pair<std::string, testsupport::Bytes>> files;
    for (const char* name : {"DATA0.RKV", "DATA1.RKV"}) {
        files.emplace_back(name, ReadFileBytes(directory / name));
    }
    for (const std::string& name : tooltest::Listing(directory / "res")) {
        files.emplace_back("res/" + name, ReadFileBytes(directory / "res" / name));
    }
    return files;
}

// The steps share one game folder and each starts from the state the last one left: sample, build,
// run, refused sample, forced sample, then a sample over leftover payloads. Moving a step changes
// what the later comparisons mean.
TEST(ToolRun, SamplePatchRunMakesTheArchiveReadAsTheModifiedCopy) {
    testsupport::CScratchDirectory scratch;
    const fs::path game = scratch / "game";
    const auto sample = RunToolProcess({"sample", Arg(game)});
    ASSERT_EQ(sample.status, 0) << sample.err;
    EXPECT_EQ(sample.err, "");
    // Names sort as text, not as numbers, so "1207.bin" comes before "3.bin".
    EXPECT_EQ(tooltest::Listing(game / "payloads"),
              (std::vector<std::string>{"1207.bin", "1208.bin", "3.bin", "4.bin", "7.bin", "list.txt"}));
    const auto original = ArchiveFiles(game);
    // If the two sets were equal from the start, the match after the patch run would prove
    // nothing.
    ASSERT_NE(original, ArchiveFiles(game / "modified"));

    const fs::path patch = game / testsupport::ExecutableFileName("patch");
    const auto built =
        RunToolProcess({"build", "-o", Arg(patch), "--list", Arg(game / "payloads" / "list.txt")});
    ASSERT_EQ(built.status, 0) << built.err;
    // Six files lie in payloads, but list.txt is the list itself, which leaves 5 payloads. The
    // patch size is read from disk, so it may differ between builds.
    EXPECT_EQ(built.out, "'" + Arg(patch) + "': 5 payloads of 71,547 bytes, patch file " +
                             GroupedNumber(fs::file_size(patch)) + " bytes\n");
    EXPECT_EQ(built.err, "");

    const auto run = testsupport::RunProcess(patch, game, "\n");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.standardOutput,
              testsupport::ConsoleText("Processing patch 3\nDone\nProcessing patch 7\nDone\n"
                                       "Processing patch 4\nDone\nProcessing patch 1207\nDone\n"
                                       "Processing patch 1208\nDone\nSuccess!\nPress Any Key..."));
    // All files of the set are compared, so one the patch should have left alone counts too.
    EXPECT_EQ(ArchiveFiles(game), ArchiveFiles(game / "modified"));

    // A second sample would replace a real archive: refused unless forced, and nothing changes.
    const auto again = RunToolProcess({"sample", Arg(game)});
    EXPECT_EQ(again.status, EXIT_FAILED);
    EXPECT_EQ(again.err, "patchtool: '" + Arg(game) + "' already holds an archive ('" +
                             Arg(game / "DATA0.RKV") + "'); give --force to replace it with the sample\n");
    // The archive is still in its patched state here, so an untouched set equals the modified
    // copy, not `original`.
    EXPECT_EQ(ArchiveFiles(game), ArchiveFiles(game / "modified"));
    const auto forced = RunToolProcess({"sample", "--force", Arg(game)});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ArchiveFiles(game), original);

    // Payload files left from an earlier sample are refused before any file of the set is written.
    for (const char* name : {"DATA0.RKV", "DATA1.RKV", "res", "modified"}) {
        // The archive has to go first, or the refusal would be the earlier one about DATA0.RKV.
        // The payloads and the patch stay.
        fs::remove_all(game / name);
    }
    const auto overPayloads = RunToolProcess({"sample", Arg(game)});
    EXPECT_EQ(overPayloads.status, EXIT_FAILED);
    EXPECT_EQ(overPayloads.err, "patchtool: '" + Arg(game / "payloads" / "3.bin") +
                                    "' already exists; give --force to replace it\n");
    // Neither the archive files nor res or modified came back, so the refusal came before any of
    // them was left on disk.
    EXPECT_EQ(tooltest::Listing(game), (std::vector<std::string>{Arg(patch.filename()), "payloads"}));
}

TEST(ToolRun, NamesBeyondAsciiWork) {
    testsupport::CScratchDirectory scratch;
    // A hex escape takes in every hex digit that follows, so the character after each one matters:
    // 'y', '-' and '.' end it, while a letter from a to f would be swallowed.
    const std::string payloadName = "p\xC3\xA4yload-\xE6\x97\xA5\xE6\x9C\xAC.bin"; // "päyload-日本.bin"
    const std::string patchName = testsupport::ExecutableFileName("p\xC3\xA4tch-\xCE\xB1\xCE\xB2");
    // Built from a u8string, the path is read as UTF-8; from a plain std::string, Windows would
    // read the bytes in its own code page.
    const fs::path payload = scratch / fs::path(std::u8string(payloadName.begin(), payloadName.end()));
    const fs::path patch = scratch / fs::path(std::u8string(patchName.begin(), patchName.end()));
    testsupport::WriteFileBytes(payload, {1, 2, 3});

    // Both names are relative and resolve against the scratch directory as working directory; the
    // messages repeat them as given, without a folder.
    const auto built = RunToolProcess({"build", "-o", patchName, "12=" + payloadName}, scratch.Path());
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out, "'" + patchName + "': 1 payload of 3 bytes, patch file " +
                             GroupedNumber(fs::file_size(patch)) + " bytes\n");
    const auto listed = RunToolProcess({"list", Arg(patch)});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the listing open.
    EXPECT_EQ(listed.out.rfind("'" + Arg(patch) + "': patch format version 1, 1 record", 0), 0u)
        << listed.out;

    // The first build left its patch in place, so the same command is now refused, which also
    // takes the name through standard error.
    const auto again = RunToolProcess({"build", "-o", patchName, "12=" + payloadName}, scratch.Path());
    EXPECT_EQ(again.status, EXIT_FAILED);
    EXPECT_EQ(again.err, "patchtool: '" + patchName + "' already exists; give --force to replace it\n");
}

} // namespace
