// One style for the numbers and columns of the human lines, on the sample archive: every size with
// its unit, and describe's columns under their headings whatever the packing.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using tooltest::Arg;
using tooltest::RunTool;

TEST(TextStyle, PlanGivesTheGrowthWithItsUnit) {
    testsupport::CScratchDirectory scratch;
    const std::string game = Arg(scratch / "game");
    const std::string patch = Arg(scratch / testsupport::ExecutableFileName("patch"));
    ASSERT_EQ(RunTool({"sample", game}).status, 0);
    ASSERT_EQ(RunTool({"diff", game, game + "/modified", "-o", patch}).status, 0);
    const std::string plan = RunTool({"plan", patch, game}).out;
    EXPECT_NE(plan.find("data file after the run: 2,656 bytes (grows by 480 bytes)\n"), std::string::npos)
        << plan;
}

// The sample's entry 4 is packed: its crc32 stands under the heading like every plain entry's.
TEST(TextStyle, DescribeKeepsItsColumnsUnderTheirHeadings) {
    testsupport::CScratchDirectory scratch;
    const std::string game = Arg(scratch / "game");
    ASSERT_EQ(RunTool({"sample", game}).status, 0);
    const std::string described = RunTool({"describe", game}).out;
    std::istringstream lines(described);
    std::size_t crcColumn = std::string::npos;
    int rows = 0;
    bool packedSeen = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("  packing    crc32") != std::string::npos) {
            crcColumn = line.find("crc32");
        } else if (crcColumn != std::string::npos && line.find("plain") != std::string::npos) {
            EXPECT_EQ(line.find_first_not_of(' ', line.find("plain") + 5), crcColumn) << line;
            ++rows;
        } else if (crcColumn != std::string::npos && line.find("packed") != std::string::npos) {
            EXPECT_EQ(line.find_first_not_of(' ', line.find("packed") + 8), crcColumn) << line;
            packedSeen = true;
        }
    }
    EXPECT_GT(rows, 0) << described;
    EXPECT_TRUE(packedSeen) << described;
}

} // namespace
