// patchtool describe: what it says of an archive set, as text and as JSON, of one the patcher would
// refuse, and of a folder without one.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/ArchiveFolder.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/text/JsonWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using archivefolder::ArchiveFolder;
using archivefolder::Bytes;
using archivefolder::Filler;
using tooltest::Arg;
using tooltest::RunTool;

// Builds small archive folders on disk, runs "patchtool describe" on them and compares status,
// output and errors with text worked out from the same bytes. A table holds the cases: each one
// fills a fresh folder, then gives its expectations as functions of that folder's path, since the
// messages quote it. Most cases start from one sample archive and some damage it afterwards.
// Checksums in the expected text come from the tool's own Crc32, so these cases test where a sum
// is shown, not how it is computed.
std::string Crc(const Bytes& bytes) {
    return Crc32Hex(Crc32(bytes.data(), bytes.size()));
}

// Entry 0 plain, entry 1 packed, 64 bytes no slot covers, entry 2 with its slot cut by the end of
// the data file, entry 3 past that end; a well-formed loose file and one that is not.
ArchiveFolder Small() {
    ArchiveFolder folder;
    // Entry 0's 40 bytes take a slot of 64, so entry 1 starts at 64; its 100 bytes take 128 and
    // end at 192. The final 1 is the packing that describe shows as "packed 1".
    folder.Append(0, Filler(40, 1)).Append(1, Filler(100, 2), 1);
    folder.data.resize(folder.data.size() + 64);
    // Leaves 192 to 255 uncovered, the 64 bytes reported as dead space. The 10 bytes at 256 end
    // the file at 266, short of the slot's end at 288.
    folder.Place(2, 256, Filler(10, 3));
    // Written straight into the index with no payload behind it: offset 1000 lies beyond the 266
    // bytes of data, so no checksum can be given for it.
    folder.entries[3] = ArchiveEntry{1000, 50, 50, 0};
    // Resource numbers, not entry numbers: describe lists them as entries 1207 + 0 and 1207 + 5.
    // LooseRaw's 100 bytes are the whole file, without the header that makes one well-formed.
    return folder.Loose(0, Filler(300, 4)).LooseRaw(5, Filler(100, 5));
}

const std::string DEAD_SPACE_MEANING =
    "bytes of the data file outside every non-empty entry's slot (its size raised to a multiple of 32)";

// The expectations are functions because the scratch folder's path is not known until the case
// runs.
struct DescribeCase {
    std::string name;
    // Called with a directory that already exists and is empty.
    std::function<void(const fs::path& directory)> setUp;
    bool json;
    int status;
    // Given the folder: all of standard output when `exact`, else parts of it; and parts of
    // standard error.
    std::function<std::vector<std::string>(const fs::path& directory)> out;
    // When set, only the first string from `out` is compared, so it must hold the entire output.
    bool exact = false;
    // All of standard error; a case that leaves this out expects none.
    std::function<std::string(const fs::path& directory)> err = [](const fs::path&) { return std::string(); };
};

// Uses Arg, as the command line does, so the expected path is spelt the way the tool was given it.
std::string Quoted(const fs::path& path) {
    return "'" + Arg(path) + "'";
}

TEST(Describe, TellsWhatAnArchiveHolds) {
    using Lines = std::vector<std::string>;
    // An archive that the patcher would refuse is still described with status 0; only a folder
    // with no index fails.
    const DescribeCase cases[] = {
        {"text", [](const fs::path& d) { Small().Write(d); }, false, 0,
         [](const fs::path& d) {
             // An index takes 32 bytes an entry: 1207 × 32 = 38,624 here, and 1366 × 32 = 43,712
             // in the long layout.
             return Lines{
                 "archive in " + Quoted(d) +
                 "\n"
                 "layout: 1207 entries (DATA0.RKV, 38,624 bytes)\n"
                 "data file: DATA1.RKV, 266 bytes\n"
                 "4 non-empty entries:\n"
                 "  entry         offset           size  packing    crc32\n"
                 "      0              0             40  plain      " +
                 Crc(Filler(40, 1)) +
                 "\n"
                 "      1             64            100  packed 1   " +
                 Crc(Filler(100, 2)) +
                 "\n"
                 "      2            256             10  plain      " +
                 Crc(Filler(10, 3)) +
                 "\n"
                 "      3          1,000             50  plain      (outside the data file)\n"
                 "2 loose files in res:\n"
                 "  entry  file                  payload  chunks  header\n"
                 "   1207  res\\D00000.bin            300       1  well-formed, crc32 " +
                 Crc(Filler(300, 4)) +
                 "\n"
                 "   1212  res\\D00005.bin                         not well-formed (a file of 100 bytes)\n"
                 "dead space: 64 " +
                 DEAD_SPACE_MEANING + "\n"};
         },
         true},
        {"json", [](const fs::path& d) { Small().Write(d); }, true, 0,
         [](const fs::path& d) {
             // JSON numbers carry no thousands separators, and a value that cannot be known is
             // null, such as the checksum of entry 3 or the payload size of the malformed file.
             return Lines{
                 "{\n  \"schema\": 1,\n  \"folder\": " + JsonString(Arg(d)) +
                     ",\n  \"folderRaw\": null,\n  \"archiveOpens\": true,\n  \"archiveRefusal\": null,\n  "
                     "\"entryCount\": 1207,\n",
                 "\"indexSize\": 38624,\n  \"dataSize\": 266,\n",
                 "\"index\": 1,\n      \"entry\": 1,\n      \"offset\": 64,\n      \"size\": 100,\n"
                 "      \"storedSize\": 100,\n      \"packing\": 1,\n      \"inDataFile\": true,\n"
                 "      \"crc32\": \"" +
                     Crc(Filler(100, 2)) + "\"",
                 "\"offset\": 1000,\n      \"size\": 50,\n      \"storedSize\": 50,\n      \"packing\": 0,\n"
                 "      \"inDataFile\": false,\n      \"crc32\": null",
                 "\"resource\": 0,\n      \"name\": \"res\\\\D00000.bin\",\n      \"path\": " +
                     JsonString(Arg(fs::path("res") / "D00000.bin")) +
                     ",\n      \"entry\": 1207,\n"
                     "      \"fileSize\": 2432,\n      \"wellFormed\": true,\n      \"payloadSize\": 300,\n"
                     "      \"chunkCount\": 1,\n      \"crc32\": \"" +
                     Crc(Filler(300, 4)) + "\"",
                 "\"resource\": 5,\n      \"name\": \"res\\\\D00005.bin\",\n      \"path\": " +
                     JsonString(Arg(fs::path("res") / "D00005.bin")) +
                     ",\n      \"entry\": 1212,\n"
                     "      \"fileSize\": 100,\n      \"wellFormed\": false,\n      \"payloadSize\": null,\n"
                     "      \"chunkCount\": null,\n      \"crc32\": null",
                 "\"deadSpace\": 64\n}\n"};
         }},
        // A write that stopped part-way: the header is whole and right, the payload is not all there.
        {"loose file cut short",
         [](const fs::path& d) {
             // Must come first, as the next line reads back a file that it writes. The copy
             // becomes resource 6, entry 1213, and keeps 2,100 of its 2,432 bytes, so the header
             // still tells of a 300-byte payload.
             Small().Write(d);
             Bytes loose = testsupport::ReadFileBytes(d / "res" / "D00000.bin");
             loose.resize(2100);
             testsupport::WriteFileBytes(d / "res" / "D00006.bin", loose);
         },
         false, 0,
         [](const fs::path&) {
             return Lines{
                 "   1212  res\\D00005.bin                         not well-formed (a file of 100 bytes)\n"
                 "   1213  res\\D00006.bin            300       1  cut short (2,100 of its 2,432 bytes)\n"};
         }},
        {"columns stay apart for offsets of 10^13 and more",
         [](const fs::path& d) {
             ArchiveFolder folder;
             folder.entries[3] = ArchiveEntry{12345678901234, 4294967295u, 4294967295u, 0};
             // The largest 64-bit offset: adding the size of 1 wraps round to 0, yet the entry
             // must still be reported as outside the data file.
             folder.entries[4] = ArchiveEntry{18446744073709551615u, 1, 1, 0};
             folder.Write(d);
         },
         false, 0,
         [](const fs::path&) {
             return Lines{
                 "\n      3 12,345,678,901,234  4,294,967,295  plain      (outside the data file)\n",
                 "\n      4 18,446,744,073,709,551,615              1  plain      (outside the data file)\n"};
         }},
        {"long layout: entries past the patch numbers",
         [](const fs::path& d) {
             // Index 1300 exists only in the long layout, since the short one ends at 1206. Its 32
             // bytes fill one slot exactly, hence a dead space of 0.
             ArchiveFolder(ARCHIVE_LONG_ENTRY_COUNT).Append(1300, Filler(32, 1)).Write(d);
         },
         false, 0,
         [](const fs::path&) {
             return Lines{"layout: 1366 entries (DATA0.RKV, 43,712 bytes)\n",
                          "   1300              0             32  plain      " + Crc(Filler(32, 1)) +
                              "  (no patch entry number reaches it)\n",
                          "dead space: 0 "};
         }},
        {"index of the wrong size",
         [](const fs::path& d) {
             // The sample is written whole before its index is replaced, so the data file and the
             // loose files are still there to be described.
             Small().Write(d);
             testsupport::WriteFileBytes(d / "DATA0.RKV", Bytes(1000));
         },
         false, 0,
         [](const fs::path& d) {
             return Lines{
                 "archive in " + Quoted(d) +
                 "\nlayout: the patcher refuses this archive: " + Quoted(d / "DATA0.RKV") +
                 " is 1,000 bytes long; an index is 38,624 bytes (1207 entries) or 43,712 bytes (1366 "
                 "entries)\n"
                 "data file: DATA1.RKV, 266 bytes\n2 loose files in res:\n"};
         }},
        {"no data file",
         [](const fs::path& d) {
             Small().Write(d);
             fs::remove(d / "DATA1.RKV");
         },
         true, 0,
         [](const fs::path& d) {
             // With no data file the sizes and counts are null, but "entries" stays an empty
             // array.
             return Lines{"\"archiveOpens\": false,\n  \"archiveRefusal\": " +
                              JsonString("cannot open " + Quoted(d / "DATA1.RKV") + ": " +
                                         archivefolder::OpenFailureText(d / "DATA1.RKV")) +
                              ",\n  \"entryCount\": null,",
                          "\"dataSize\": null,\n  \"entries\": [],", "\"deadSpace\": null"};
         }},
        {"folder without an archive", [](const fs::path& d) { fs::create_directories(d / "res"); }, false,
         EXIT_FAILED, [](const fs::path&) { return Lines{""}; }, true,
         [](const fs::path& d) {
             // The only case that expects text on standard error. Its empty output needs `exact`,
             // because a search for "" succeeds in any text.
             return "patchtool: no archive in " + Quoted(d) + ": cannot open " + Quoted(d / "DATA0.RKV") +
                    ": " + archivefolder::OpenFailureText(d / "DATA0.RKV") + "\n";
         }},
    };
    for (const DescribeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so files left by one cannot show up in the next.
        testsupport::CScratchDirectory scratch;
        // The name holds a letter outside ASCII, which takes every case through the conversion of
        // paths for arguments, messages and JSON.
        const fs::path directory = scratch / fs::path(u8"archive-\u00e5");
        fs::create_directories(directory);
        c.setUp(directory);
        std::vector<std::string> arguments{"describe", Arg(directory)};
        if (c.json) {
            arguments.push_back("--json");
        }
        const tooltest::ToolResult result = RunTool(arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err(directory));
        const std::vector<std::string> wanted = c.out(directory);
        if (c.exact) {
            EXPECT_EQ(result.out, wanted.front());
        } else {
            for (const std::string& part : wanted) {
                // Each part is searched for from the start, so neither order nor repetition is
                // checked; a part that begins with "\n" is thereby tied to the start of a line.
                EXPECT_NE(result.out.find(part), std::string::npos) << "wanted:\n"
                                                                    << part << "\ngot:\n"
                                                                    << result.out;
            }
        }
    }
}

} // namespace
