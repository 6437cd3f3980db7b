// A patch takes no options: whatever follows its name on the command line, it applies itself to
// the folder it runs in, with the same words and the same bytes as when started bare.

#include "tests/e2e/PatchDirectory.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;

Bytes Container(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    writer.AddPayload(3, e2e::SeededBytes(40, 9));  // written in place
    writer.AddPayload(5, e2e::SeededBytes(100, 4)); // moved to the end of the data file
    return writer.Finish();
}

// The folder after the patch ran there with `arguments`.
std::map<std::string, Bytes> RunWith(const std::vector<std::string>& arguments) {
    e2e::CPatchDirectory patch;
    patch.InstallPatcher(Container);
    e2e::WriteSmallArchive(patch.Directory().Path());
    const auto result =
        testsupport::RunProcess(patch.Directory() / testsupport::ExecutableFileName("patcher"), arguments,
                                patch.Directory().Path(), "\n");
    e2e::ExpectPrinted(result, "Processing patch 3\nDone\nProcessing patch 5\nDone\nSuccess!\n");
    return e2e::Snapshot(patch.Directory().Path());
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << c.name;
}

class PatcherArguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(PatcherArguments, AreIgnoredAndThePatchApplies) {
    const auto bare = RunWith({});
    EXPECT_TRUE(RunWith(GetParam().arguments) == bare) << "the archive differs from a bare run's";
}

const ArgumentsCase ARGUMENT_CASES[] = {
    {"WindowsHelp", {"/?"}},
    {"Help", {"--help"}},
    {"ShortHelp", {"-h"}},
    {"Version", {"--version"}},
    // Names that a program taking arguments might read as its archive or as a folder to work in.
    {"ArchiveNames", {"DATA1.RKV", "DATA0.RKV", ".."}},
    {"SpacesAndQuotes", {"a b", "\"c\"", ""}},
};

INSTANTIATE_TEST_SUITE_P(Run, PatcherArguments, testing::ValuesIn(ARGUMENT_CASES),
                         [](const testing::TestParamInfo<ArgumentsCase>& param) { return param.param.name; });

} // namespace
