// A patch is built only around a patcher: the marker section is found in the built patcher and in
// no other executable, and build and diff refuse any other --patcher with nothing left behind.

#include "tests/support/ScratchFiles.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/outputs/ExecutableKind.h"

#include "NativeFileSystem.h"
#include "container/PatcherMarker.h"
#include "filesystem/NativePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using tooltest::Arg;

// Every place where `needle` lies in `bytes`. An unstripped build holds the marker's bytes and the
// section's name in more places than the section and its header.
std::vector<std::size_t> FindAll(const Bytes& bytes, const void* needle, std::size_t size) {
    const auto* start = static_cast<const std::uint8_t*>(needle);
    std::vector<std::size_t> found;
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), start, start + size)) != bytes.end();
         ++at) {
        found.push_back(static_cast<std::size_t>(at - bytes.begin()));
    }
    return found;
}

bool Carries(const fs::path& executable) {
    CNativeFileSystem fileSystem;
    auto file = fileSystem.OpenFile(FromNativePath(executable).c_str(), FILE_MODE_READ);
    return file && CarriesPatcherMarker(*file, DetectExecutableKind(*file));
}

// The built patcher, changed by one case; what CarriesPatcherMarker must then say.
struct MarkerCase {
    const char* name;
    std::function<void(Bytes&)> change;
    bool carries;
};

void PrintTo(const MarkerCase& c, std::ostream* out) {
    *out << c.name;
}

class PatcherMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(PatcherMarker, IsFoundOnlyInItsSection) {
    Bytes patcher = testsupport::ReadFileBytes(tooltest::PatcherPath());
    GetParam().change(patcher);
    const testsupport::CScratchDirectory scratch;
    const fs::path changed = scratch / testsupport::ExecutableFileName("patcher");
    testsupport::WriteFileBytes(changed, patcher);
    EXPECT_EQ(Carries(changed), GetParam().carries);
}

const MarkerCase MARKER_CASES[] = {
    {"AsBuilt", [](Bytes&) {}, true},
    {"MarkerByteChanged",
     [](Bytes& bytes) {
         const auto places = FindAll(bytes, &PATCHER_MARKER, sizeof(PATCHER_MARKER));
         ASSERT_FALSE(places.empty());
         for (const std::size_t at : places) {
             bytes[at + 5] ^= 0x20;
         }
     },
     false},
    // The bytes stay, in a section of another name: a marker counts only in its own section.
    {"SectionRenamed",
     [](Bytes& bytes) {
         const auto places = FindAll(bytes, PATCHER_MARKER_SECTION, PATCHER_MARKER_SECTION_LENGTH);
         ASSERT_FALSE(places.empty());
         for (const std::size_t at : places) {
             bytes[at + 1] = 'q';
         }
     },
     false},
    // Cut just past the marker's bytes: the section table (at the end of an ELF file, or the
    // section's bytes it points at) no longer reads whole.
    {"CutShort",
     [](Bytes& bytes) {
         const auto places = FindAll(bytes, &PATCHER_MARKER, sizeof(PATCHER_MARKER));
         ASSERT_FALSE(places.empty());
         bytes.resize(places.back() + sizeof(PATCHER_MARKER) - 1);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Patcher, PatcherMarker, ::testing::ValuesIn(MARKER_CASES),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PatcherMarkerInPatchtool, BytesWithoutTheSectionAreNoMarker) {
    // patchtool compares the marker's bytes, so it holds them; it is still no patcher.
    const Bytes patchtool = testsupport::ReadFileBytes(tooltest::PatchtoolPath());
    ASSERT_FALSE(FindAll(patchtool, &PATCHER_MARKER, sizeof(PATCHER_MARKER)).empty());
    EXPECT_FALSE(Carries(tooltest::PatchtoolPath()));
}

// An executable of this platform that is not a patcher, and how build names its kind.
struct NotAPatcher {
    const char* name;
    std::function<fs::path()> path; // empty: not on this platform
};

void PrintTo(const NotAPatcher& c, std::ostream* out) {
    *out << c.name;
}

fs::path SystemProgram() {
#ifdef _WIN32
    const char* root = std::getenv("SystemRoot");
    return root ? fs::path(root) / "system32" / "cmd.exe" : fs::path();
#else
    return "/bin/ls";
#endif
}

#ifdef _WIN32
constexpr const char* KIND = "a Windows executable (PE)";
#else
constexpr const char* KIND = "a Linux executable (ELF)";
#endif

const NotAPatcher NOT_PATCHERS[] = {
    {"Patchtool", [] { return tooltest::PatchtoolPath(); }},
    {"SystemProgram", SystemProgram},
    // Another program built here, as an installer made with the same tools would be.
    {"OtherProgramOfTheBuild",
     [] { return testsupport::OwnExecutableDirectory() / testsupport::ExecutableFileName("lockholder"); }},
};

class PatcherOption : public ::testing::TestWithParam<std::tuple<NotAPatcher, std::string>> {};

TEST_P(PatcherOption, RefusesAnExecutableThatIsNoPatcher) {
    const auto& [notPatcher, verb] = GetParam();
    const fs::path executable = notPatcher.path();
    ASSERT_TRUE(fs::is_regular_file(executable)) << executable;
    const testsupport::CScratchDirectory scratch;
    const fs::path out = scratch / testsupport::ExecutableFileName("out");
    std::vector<std::string> arguments;
    if (verb == "build") {
        testsupport::WriteFileBytes(scratch / "p.bin", Bytes(100, 7));
        arguments = {"build", "-o", Arg(out), "--patcher", Arg(executable), "3=" + Arg(scratch / "p.bin")};
    } else {
        ASSERT_EQ(tooltest::RunTool({"sample", Arg(scratch / "game")}).status, 0);
        arguments = {"diff",      Arg(scratch / "game"), Arg(scratch / "game" / "modified"), "-o", Arg(out),
                     "--patcher", Arg(executable)};
    }
    const std::vector<std::string> before = tooltest::Listing(scratch.Path());
    const auto result = tooltest::RunTool(arguments);
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "patchtool: the patcher '" + Arg(executable) + "' is " + KIND +
                              " but not a patcher: expected the patcher program that comes with patchtool, "
                              "which carries a .patcher section\n");
    EXPECT_EQ(tooltest::Listing(scratch.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Executables, PatcherOption,
                         ::testing::Combine(::testing::ValuesIn(NOT_PATCHERS),
                                            ::testing::Values(std::string("build"), std::string("diff"))),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::get<1>(param.param);
                         });

} // namespace
