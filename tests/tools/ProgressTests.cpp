// The progress line: redrawn in place on a terminal, once per percent, cleared at the end; nothing
// at all elsewhere.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/commandline/Progress.h"

#include "NativeFileSystem.h"

#include <gtest/gtest.h>

namespace {

class CStringSink : public CTextSink {
public:
    void Write(std::string_view text) override { collected += text; }
    std::string collected;
};

std::string Draw(bool terminal) {
    CNativeFileSystem fileSystem;
    CStringSink out, err;
    ToolContext context{fileSystem, out, err, {}, terminal};
    {
        CProgress progress(context, "build", std::uint64_t{4} << 20);
        progress.Advance(std::uint64_t{1} << 20);
        progress.Advance(1); // the same percent: not drawn again
        progress.Advance((std::uint64_t{3} << 20) - 1);
    }
    EXPECT_EQ(out.collected, "");
    return err.collected;
}

TEST(Progress, DrawsOnlyOnATerminal) {
    const std::string line25 = "build:  25% (1 of 4 MiB)";
    const std::string line100 = "build: 100% (4 of 4 MiB)";
    EXPECT_EQ(Draw(true), "\r" + line25 + "\r" + line100 + "\r" + std::string(line100.size(), ' ') + "\r");
    EXPECT_EQ(Draw(false), "");
}

// The verbs that write and those that read whole files draw their line on a terminal, and write
// nothing but their results elsewhere.
TEST(Progress, LongVerbsDrawOnlyOnATerminal) {
    testsupport::CScratchDirectory scratch;
    const std::string game = tooltest::Arg(scratch / "game");
    ASSERT_EQ(tooltest::RunTool({"sample", game}).status, 0);
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "elsewhere");
        const std::string patch = tooltest::Arg(scratch / testsupport::ExecutableFileName("patch"));
        const std::string backup = tooltest::Arg(scratch / (terminal ? "1.ptb" : "2.ptb"));
        const std::pair<const char*, std::vector<std::string>> verbs[] = {
            {"build", {"build", "-o", patch, "--force", "--list", game + "/payloads/list.txt"}},
            {"diff", {"diff", game, game + "/modified", "-o", patch, "--force"}},
            {"backup", {"backup", patch, game, "-o", backup}},
            {"restore", {"restore", backup, game}},
            {"list", {"list", patch}},
            {"check", {"check", patch}},
            {"verify", {"verify", patch, game + "/modified"}},
            {"describe", {"describe", game}},
        };
        for (const auto& [label, arguments] : verbs) {
            const auto result =
                terminal ? tooltest::RunToolOnTerminal(arguments) : tooltest::RunTool(arguments);
            EXPECT_EQ(result.status, 0) << label << ": " << result.err;
            EXPECT_EQ(result.err.find("\r" + std::string(label) + ": ") != std::string::npos, terminal)
                << label << ": " << result.err;
            if (!terminal) {
                EXPECT_EQ(result.err, "") << label;
            }
        }
    }
}

} // namespace
