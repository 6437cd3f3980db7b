// Names that hold control characters or bytes that are not UTF-8, as a POSIX file system allows:
// human lines show them escaped, so nothing from a name reaches the terminal as a command, and
// JSON keeps them exactly.

#include "tests/tools/EveryVerbLines.h"
#include "tests/tools/JsonOutput.h"
#include "tools/patchtool/text/Visible.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tooltest;

TEST(Visible, EscapesWhatATerminalWouldObey) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain name", "plain name"},
        {"\x1b]0;title\x07", "\\033]0;title\\a"},
        {"line\r\nforged", "line\\r\\nforged"},
        {"del\x7f", "del\\177"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\302\\2332J"}, // U+009B, the one-character CSI
        {"bad\xffname", "bad\\377name"},
        {"caf\xc3\xa9 res\\D00000.bin", "caf\xc3\xa9 res\\D00000.bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Visible(c.text), c.shown) << c.text;
    }
}

// Any byte below 0x20 other than a line break, DEL, or a C1 character: what a terminal would obey.
bool HoldsControls(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F ||
            (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            return true;
        }
    }
    return false;
}

// Every verb, over a set whose every name ends in escape sequences and a forged line: what it says
// to people shows them escaped; its JSON gives the names exactly.
TEST(UnusualNames, EveryVerbEscapesThemInTextAndKeepsThemInJson) {
    const std::string oddity = "\x1b[2J\x1b]0;owned\x07\r\nDone\xc2\x9b";
    CVerbSet set(oddity);
    for (const VerbLine& line : EveryVerbLine()) {
        SCOPED_TRACE(line.name);
        const ToolResult text = RunTool(line.arguments(set));
        EXPECT_EQ(text.status, line.status) << text.err;
        EXPECT_FALSE(HoldsControls(text.out)) << text.out;
        EXPECT_FALSE(HoldsControls(text.err)) << text.err;
        std::vector<std::string> arguments = line.arguments(set);
        arguments.push_back("--json");
        const ToolResult json = RunTool(arguments);
        EXPECT_TRUE(ParsedJson(json.out).is_object()) << json.out;
    }
    const ToolResult listed = RunTool({"list", Arg(set.backup)});
    EXPECT_NE(listed.out.find("game\\033[2J\\033]0;owned\\a\\r\\nDone\\302\\233"), std::string::npos)
        << listed.out;
    const Json document = ParsedJson(RunTool({"verify", Arg(set.patch), Arg(set.game), "--json"}).out);
    EXPECT_EQ(document["folder"], Arg(set.game));
    EXPECT_TRUE(document["folderRaw"].is_null());
}

// A name that is not UTF-8 is readable in JSON with U+FFFD, and whole as its bytes beside; a
// failure that names it does the same in the error document.
TEST(UnusualNames, JsonKeepsTheBytesOfANameThatIsNotUtf8) {
    CVerbSet set;
    const std::string bad = Arg(set.scratch / "bad\xffname");
    fs::copy_file(set.patch, fs::path(bad));
    const std::vector<Json> bytes = [&] {
        std::vector<Json> all;
        for (const char c : bad) {
            all.emplace_back(static_cast<unsigned char>(c));
        }
        return all;
    }();
    const std::string readable = Arg(set.scratch.Path()) + "/bad\xef\xbf\xbdname";

    const ToolResult listed = RunToolProcess({"list", bad, "--json"});
    EXPECT_EQ(listed.status, EXIT_OK) << listed.err;
    const Json document = ParsedJson(listed.out);
    EXPECT_EQ(document["file"], readable);
    EXPECT_EQ(document["fileRaw"], Json(bytes));

    fs::remove(fs::path(bad));
    const ToolResult missing = RunToolProcess({"check", bad, "--json"});
    EXPECT_EQ(missing.status, EXIT_FAILED);
    const Json error = ParsedJson(missing.out)["error"];
    EXPECT_EQ(error["file"], readable) << missing.out;
    EXPECT_EQ(error["fileRaw"], Json(bytes));
    EXPECT_NE(missing.err.find("bad\\377name"), std::string::npos) << missing.err;
}

} // namespace
