// patchtool list: a container judged by the patcher's rules and messages, and what it shows of
// each record, as text and as JSON.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/JsonOutput.h"
#include "tests/tools/ToolRun.h"
#include "tools/containerwriter/ContainerWriter.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"

#include "filesystem/SystemError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using tooltest::Arg;
using tooltest::RunTool;

// A stand-in executable: the reader looks only at the container.
constexpr std::uint64_t EXECUTABLE_SIZE = 100;

Bytes WithContainer(const Bytes& container) {
    // The whole buffer starts as 0x90 and the container then overwrites everything from byte 100
    // on. Callers build the container with the same EXECUTABLE_SIZE, so its offsets count from the
    // start of the file: the first payload lies at 100.
    Bytes file(EXECUTABLE_SIZE + container.size(), 0x90);
    std::copy(container.begin(), container.end(), file.begin() + EXECUTABLE_SIZE);
    return file;
}

struct ListCase {
    const char* name;
    // A function, so each file is built inside the loop, under that case's trace.
    std::function<Bytes()> file;
    int status;
    // Text after the quoted path, which changes with the scratch directory. Empty means that
    // nothing at all may be printed, not even the path.
    std::string out;
    std::string err; // after "patchtool: '<file>'"
};

TEST(List, JudgesTheContainerAsThePatcherDoes) {
    // A container with one 40-byte payload for entry 3, correct except for what `edit` changes in
    // the trailer before it is written. As `edit` is a plain function pointer, the lambdas passed
    // in cannot capture.
    const auto oneRecord = [](void (*edit)(PatchTrailer&)) {
        CContainerWriter writer(EXECUTABLE_SIZE);
        writer.AddPayload(3, Bytes(40, 7));
        PatchTrailer trailer = writer.DefaultTrailer();
        edit(trailer);
        return WithContainer(writer.Finish(trailer));
    };
    // The sizes follow from a 16-byte record and a 24-byte trailer. With no records the file is
    // 100 + 24 = 124 bytes. A recordCount of 3 claims 48 bytes of table where one record and the
    // trailer fill 40, so the table runs past the end; a count of 2 would claim 32 and still fit.
    const ListCase cases[] = {
        {"no container", [] { return Bytes(300, 0x90); }, EXIT_FAILED, "",
         " carries no patch data (the patcher would say \"Can't find patch data\")\n"},
        {"another version", [&] { return oneRecord([](PatchTrailer& t) { t.version = 2; }); }, EXIT_FAILED,
         "", " is refused by the patcher: Can't read patch header\n"},
        {"table past the end", [&] { return oneRecord([](PatchTrailer& t) { t.recordCount = 3; }); },
         EXIT_FAILED, "", " is refused by the patcher: Can't read patch info\n"},
        {"no records", [] { return WithContainer(CContainerWriter(EXECUTABLE_SIZE).Finish()); }, 0,
         ": patch format version 1, 0 records, table at offset 100, file 124 bytes\nchecksums: none\n", ""},
        {"skipped, refused and unreadable records",
         [] {
             // Payloads of 9 and 3 bytes put the table at 100 + 9 + 3 = 112, and four records and
             // the trailer end the file at 112 + 64 + 24 = 200. Entry 1207 is D00000.bin, so 2714
             // is number 1507, while 2715 is shown as refused. Record 1 points far outside the
             // file but has size 0, so it counts as skipped; record 3 asks for 1,000 bytes from
             // offset 100 and is unreadable.
             CContainerWriter writer(EXECUTABLE_SIZE);
             writer.AddPayload(2714, Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
             writer.AddRecord(PatchRecord{5, 0, 0xFFFFFFF0, 0});
             writer.AddPayload(2715, Bytes(3, 1));
             writer.AddRecord(PatchRecord{6, 0, 100, 1000});
             return WithContainer(writer.Finish());
         },
         EXIT_FAILED,
         ": patch format version 1, 4 records, table at offset 112, file 200 bytes\n"
         "checksums: none\n"
         "    #  entry  target                             size         offset  crc32\n"
         "    0   2714  loose file res\\D01507.bin             9            100  cbf43926\n"
         "    1      5  archive entry 5                       0  4,294,967,280  (skipped: no payload)\n"
         "    2   2715  refused                               3            109  909fb2f2\n"
         "    3      6  archive entry 6                   1,000            100  (unreadable)\n",
         ": record 3 lies outside the file; the patcher stops there: Can't read patch data\n"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CScratchDirectory scratch;
        const fs::path patch = scratch / "patch.exe";
        testsupport::WriteFileBytes(patch, c.file());
        const auto result = RunTool({"list", Arg(patch)});
        EXPECT_EQ(result.status, c.status);
        // The quoted path is put in front only where output is expected, so an empty expectation
        // checks that the stream stayed silent.
        EXPECT_EQ(result.out, c.out.empty() ? "" : "'" + Arg(patch) + "'" + c.out);
        EXPECT_EQ(result.err, c.err.empty() ? "" : "patchtool: '" + Arg(patch) + "'" + c.err);
    }
}

TEST(List, MissingFileGivesTheSystemsReason) {
    testsupport::CScratchDirectory scratch;
    const fs::path missing = scratch / "missing.exe";
    std::error_code reason;
    // Called for the error code it leaves in `reason`; the returned status is not needed. The
    // expected wording thus comes from the system the test runs on.
    [[maybe_unused]] const auto status = fs::status(missing, reason);
    const auto result = RunTool({"list", "--json", Arg(missing)});
    EXPECT_EQ(result.status, EXIT_FAILED);
    const std::string message = "cannot read '" + Arg(missing) + "': " + SystemErrorText(reason);
    EXPECT_EQ(result.err, "patchtool: " + message + "\n");
    // The document gives the file and the system's reason apart from the message.
    const tooltest::Json error = tooltest::ParsedJson(result.out)["error"];
    // The message in the document is the line from the error stream without the "patchtool: "
    // prefix and the line break.
    EXPECT_EQ(error["message"], message) << result.out;
    EXPECT_EQ(error["file"], Arg(missing));
    EXPECT_EQ(error["reason"], SystemErrorText(reason));
    EXPECT_EQ(error["kind"], "failed");
    EXPECT_EQ(error["exitStatus"], EXIT_FAILED);
}

TEST(List, JsonHoldsEveryField) {
    testsupport::CScratchDirectory scratch;
    const fs::path patch = scratch / "patch.exe";
    // One byte of payload at 100 puts the table at 101, and two records and the trailer end the
    // file at 101 + 32 + 24 = 157. The second record has size 0, which gives a skipped record that
    // still counts as readable but has no CRC.
    CContainerWriter writer(EXECUTABLE_SIZE);
    writer.AddPayload(1207, Bytes{'a'});
    writer.AddRecord(PatchRecord{9, 0, 0, 0});
    testsupport::WriteFileBytes(patch, WithContainer(writer.Finish()));
    const auto result = RunTool({"list", Arg(patch), "--json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Fields that do not apply are present as null, not left out. The name keeps its backslash on
    // every platform, while the path is built with the platform's own separator.
    const tooltest::Json loose = {{"kind", "looseFile"},       {"text", "loose file res\\D00000.bin"},
                                  {"index", nullptr},          {"resource", 0},
                                  {"name", "res\\D00000.bin"}, {"path", Arg(fs::path("res") / "D00000.bin")}};
    const tooltest::Json entry = {{"kind", "archiveEntry"}, {"text", "archive entry 9"}, {"index", 9},
                                  {"resource", nullptr},    {"name", nullptr},           {"path", nullptr}};
    const tooltest::Json expected = {{"schema", 1},
                                     {"file", Arg(patch)},
                                     {"fileRaw", nullptr},
                                     {"kind", "patch"},
                                     {"fileSize", 157},
                                     {"version", 1},
                                     {"recordCount", 2},
                                     {"tableOffset", 101},
                                     {"certificateSize", 0},
                                     {"versionInfo", nullptr},
                                     {"checksums",
                                      {{"state", "none"},
                                       {"stateText", "none"},
                                       {"blockOffset", nullptr},
                                       {"version", nullptr},
                                       {"block", nullptr},
                                       {"table", nullptr}}},
                                     {"records",
                                      {{{"position", 0},
                                        {"entry", 1207},
                                        {"size", 1},
                                        {"target", loose},
                                        {"offset", 100},
                                        {"skipped", false},
                                        {"readable", true},
                                        {"crc32", "e8b7be43"},
                                        {"checksum", nullptr}},
                                       {{"position", 1},
                                        {"entry", 9},
                                        {"size", 0},
                                        {"target", entry},
                                        {"offset", 0},
                                        {"skipped", true},
                                        {"readable", true},
                                        {"crc32", nullptr},
                                        {"checksum", nullptr}}}}};
    // Whole documents are compared, so a field that is added, missing or renamed fails here too;
    // the order of keys does not matter.
    EXPECT_EQ(tooltest::ParsedJson(result.out), expected) << result.out;
}

TEST(JsonWriter, EscapesStringsAndNests) {
    CJsonWriter json;
    json.BeginObject();
    // The two bytes C3 A4 are valid UTF-8 and pass through unchanged. The lone FF is not, and
    // comes out as the replacement character U+FFFD, bytes EF BF BD, so the document stays valid
    // UTF-8.
    json.Field("text", "quote \" backslash \\ tab \t line \n bell \x07 \xC3\xA4 bad \xFF end");
    json.Key("empty");
    json.BeginArray();
    json.EndArray();
    json.Key("list");
    json.BeginArray();
    // The largest unsigned 64-bit value: a detour through a signed or floating-point type would
    // change its digits.
    json.Number(std::uint64_t{18446744073709551615u});
    json.Number(std::int64_t{-1});
    json.BeginObject();
    json.EndObject();
    json.EndArray();
    json.EndObject();
    EXPECT_EQ(json.Text(),
              "{\n"
              "  \"text\": \"quote \\\" backslash \\\\ tab \\t line \\n bell \\u0007 \xC3\xA4 bad "
              "\xEF\xBF\xBD end\",\n"
              "  \"empty\": [],\n"
              "  \"list\": [\n"
              "    18446744073709551615,\n"
              "    -1,\n"
              "    {}\n"
              "  ]\n"
              "}\n");
}

// Every character below a space, NUL too, comes out as an escape that reads back as itself, in a key
// as in a value and in a string quoted alone; a NUL does not end the string.
TEST(JsonWriter, ControlCharactersReadBackAsThemselves) {
    std::string controls;
    for (char c = 0; c < 0x20; ++c) {
        // Appending a char at a time keeps the leading NUL, at which a C string would end.
        controls += c;
    }
    // The character 7F is not below a space, and JSON lets it stand unescaped; here it only has to
    // read back as itself.
    controls += "\x7F end";
    CJsonWriter json;
    json.BeginObject();
    json.Field(controls, controls);
    json.EndObject();
    EXPECT_EQ(tooltest::ParsedJson(json.Text()), tooltest::Json::object({{controls, controls}}))
        << json.Text();
    EXPECT_EQ(tooltest::ParsedJson(JsonString(controls)), controls) << JsonString(controls);
}

// A long document reaches the sink in pieces as it is written, never held whole, and the pieces
// join to the document the writer collects.
TEST(JsonWriter, HandsALongDocumentOverInPieces) {
    class CPieces : public CTextSink {
    public:
        // The view is copied into a string, so the pieces can still be joined after the writer has
        // moved on.
        void Write(std::string_view text) override { pieces.emplace_back(text); }
        std::vector<std::string> pieces;
    } sink;
    CJsonWriter collected;
    CJsonWriter streamed(sink);
    // Both writers get the same calls, so any difference between the texts comes from the way they
    // are handed over.
    for (CJsonWriter* json : {&collected, &streamed}) {
        json->BeginArray();
        for (std::uint64_t i = 0; i < 50000; ++i) {
            json->Number(i);
        }
        json->EndArray();
    }
    // Checked before Finish, which hands over the rest: pieces that arrived by now were sent while
    // the array was being written. The digits alone come to 238,890 characters.
    ASSERT_GT(sink.pieces.size(), 2u) << "nothing may wait for the end";
    streamed.Finish();
    std::string joined;
    for (const std::string& piece : sink.pieces) {
        // A piece may run past TEXT_PIECE, but not beyond twice that size.
        EXPECT_LE(piece.size(), 2 * CPiecedText::TEXT_PIECE);
        joined += piece;
    }
    EXPECT_EQ(joined, collected.Text());
}

// The verbs that print a line or an object a record print every one of a table far longer than
// their output's pieces, in order, and the JSON stays one document.
TEST(List, EveryRecordOfALongTableIsPrinted) {
    constexpr std::uint32_t RECORDS = 20000;
    testsupport::CScratchDirectory scratch;
    const std::string game = Arg(scratch / "game");
    ASSERT_EQ(RunTool({"sample", game}).status, 0);
    CContainerWriter writer(EXECUTABLE_SIZE);
    // Writes 19,999 records of size 0 whose entries run from 0 to 1206 and start over. The payload
    // for entry 1207 then makes record 20,000, the one entry of its kind, so the end of the table
    // can be recognised.
    for (std::uint32_t i = 0; i + 1 < RECORDS; ++i) {
        writer.AddRecord(PatchRecord{i % 1207, 0, 0, 0});
    }
    writer.AddPayload(1207, Bytes(10, 1));
    const fs::path patch = scratch / "patch.exe";
    testsupport::WriteFileBytes(patch, WithContainer(writer.Finish()));

    // For list the three head lines are the file, the checksums and the column titles. Both verbs
    // come to 20,003 lines: 3 + 20,000 + 0 and 2 + 20,000 + 1.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::size_t headLines; // before the records
        std::size_t tailLines; // after them
    } verbs[] = {
        {{"list", Arg(patch)}, 0, 3, 0},
        {{"verify", Arg(patch), game}, EXIT_NO, 2, 1},
    };
    for (const auto& verb : verbs) {
        SCOPED_TRACE(verb.arguments[0]);
        std::vector<std::string> json = verb.arguments;
        json.push_back("--json");
        const auto document = RunTool(json);
        EXPECT_EQ(document.status, verb.status);
        const tooltest::Json parsed = tooltest::ParsedJson(document.out);
        // Asserted before the records are indexed, and a failure shows just the first 200
        // characters of a very long output.
        ASSERT_TRUE(parsed.contains("records")) << document.out.substr(0, 200);
        ASSERT_EQ(parsed["records"].size(), RECORDS);
        for (std::uint32_t i = 0; i < RECORDS; ++i) {
            // An assertion, so a shifted table stops at its first wrong position and does not
            // report thousands.
            ASSERT_EQ(parsed["records"][i]["position"], i);
        }
        EXPECT_EQ(parsed["records"][RECORDS - 1]["entry"], 1207);

        const auto text = RunTool(verb.arguments);
        EXPECT_EQ(text.status, verb.status);
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.out.begin(), text.out.end(), '\n')),
                  verb.headLines + RECORDS + verb.tailLines);
        // The start of the last row, laid out as list prints it: "19999" right-aligned in five
        // columns, then the entry. The line break searched for in front of it ties the match to
        // the start of a line.
        const std::string lastLine = Padded(std::to_string(RECORDS - 1), 5, Align::Right) + "   1207  ";
        EXPECT_NE(text.out.find("\n" + lastLine), std::string::npos);
    }
}

} // namespace
