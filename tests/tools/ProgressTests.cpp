// The progress line: redrawn in place on a terminal, once per percent, cleared at the end; nothing
// for short work, for work with nothing to count, and nothing at all elsewhere.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/commandline/Progress.h"

#include "NativeFileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

class CStringSink : public CTextSink {
public:
    void Write(std::string_view text) override { collected += text; }
    std::string collected;
};

// What a progress line of `total` bytes writes to standard error as the work goes through in
// `pieces`, waiting `delay` before it is drawn.
std::string Draw(bool terminal, std::uint64_t total, const std::vector<std::uint64_t>& pieces,
                 std::chrono::steady_clock::duration delay = std::chrono::steady_clock::duration::zero()) {
    CNativeFileSystem fileSystem;
    CStringSink out, err;
    ToolContext context{fileSystem, out, err, {}, terminal};
    context.progressDelay = delay;
    {
        CProgress progress(context, "build", total);
        for (const std::uint64_t piece : pieces) {
            progress.Advance(piece);
        }
    }
    EXPECT_EQ(out.collected, "");
    return err.collected;
}

std::string Drawn(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "\r" + line;
    }
    return text + "\r" + std::string(lines.back().size(), ' ') + "\r";
}

TEST(Progress, DrawsOnlyOnATerminal) {
    const std::vector<std::uint64_t> pieces = {1 << 20, 1, (3 << 20) - 1}; // the second: the same percent
    EXPECT_EQ(Draw(true, 4 << 20, pieces), Drawn({"build:  25% (1 of 4 MiB)", "build: 100% (4 of 4 MiB)"}));
    EXPECT_EQ(Draw(false, 4 << 20, pieces), "");
}

// Figures with thousands separators, in the unit that the whole fits, never "0 of 0 MiB".
TEST(Progress, CountsInTheUnitTheWholeFits) {
    const std::uint64_t large = std::uint64_t{2400} << 20;
    EXPECT_EQ(Draw(true, large, {std::uint64_t{1014} << 20, large - (std::uint64_t{1014} << 20)}),
              Drawn({"build:  42% (1,014 of 2,400 MiB)", "build: 100% (2,400 of 2,400 MiB)"}));
    EXPECT_EQ(Draw(true, 300 << 10, {150 << 10, 150 << 10}),
              Drawn({"build:  50% (150 of 300 KiB)", "build: 100% (300 of 300 KiB)"}));
    EXPECT_EQ(Draw(true, 900, {900}), Drawn({"build: 100% (900 of 900 bytes)"}));
}

// Nothing to count, or work done before the delay is up, draws no line at all.
TEST(Progress, NoLineForNothingOrForShortWork) {
    EXPECT_EQ(Draw(true, 0, {0, 0}), "");
    EXPECT_EQ(Draw(true, 4 << 20, {1 << 20, 3 << 20}, std::chrono::hours(1)), "");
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
