// The progress line: redrawn in place on a terminal, once per percent, cleared at the end; nothing
// at all elsewhere.

#include "tools/patchtool/Progress.h"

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

} // namespace
