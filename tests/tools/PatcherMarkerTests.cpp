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
#include <cstring>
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
    auto file = FileOrNull(fileSystem.OpenFile(FromNativePath(executable).c_str(), FILE_MODE_READ));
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

// A small PE image written here from the format: a DOS header pointing at "PE\0\0" at 64, the COFF
// header, a PE32+ optional header of 240 bytes, a section table of `names`, and each section's 64
// bytes from 512 on; the ".patcher" section starts with the marker.
Bytes PeImage(const std::vector<std::string>& names) {
    constexpr std::size_t peHeader = 64;
    constexpr std::size_t optionalSize = 240;
    constexpr std::size_t sectionTable = peHeader + 24 + optionalSize;
    constexpr std::size_t sectionData = 512;
    constexpr std::size_t sectionSize = 64;
    Bytes image(sectionData + names.size() * sectionSize, 0xCC);
    std::fill(image.begin(), image.begin() + sectionData, 0);
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    image[0] = 'M';
    image[1] = 'Z';
    put(0x3C, peHeader, 4);
    std::memcpy(image.data() + peHeader, "PE\0\0", 4);
    put(peHeader + 4, 0x8664, 2);       // machine: x86-64
    put(peHeader + 6, names.size(), 2); // number of sections
    put(peHeader + 20, optionalSize, 2);
    put(peHeader + 24, 0x20B, 2); // PE32+
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t header = sectionTable + 40 * i;
        std::memcpy(image.data() + header, names[i].data(), std::min<std::size_t>(names[i].size(), 8));
        put(header + 8, sectionSize, 4);                    // virtual size
        put(header + 12, 0x1000 * (i + 1), 4);              // virtual address
        put(header + 16, sectionSize, 4);                   // size of raw data
        put(header + 20, sectionData + sectionSize * i, 4); // pointer to raw data
        if (names[i] == ".patcher") {
            std::memcpy(image.data() + sectionData + sectionSize * i, &PATCHER_MARKER,
                        sizeof(PATCHER_MARKER));
        }
    }
    return image;
}

// The section walk reads every entry of the table, the last one too, on every platform's build.
TEST(PatcherMarkerInPe, IsFoundInAnySectionOfTheTable) {
    const struct {
        std::vector<std::string> sections;
        bool carries;
    } cases[] = {
        {{".text", ".data", ".patcher"}, true},
        {{".patcher", ".text"}, true},
        {{".patcher"}, true},
        {{".text", ".data", ".rsrc"}, false},
    };
    const testsupport::CScratchDirectory scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections.front() + " ... " + c.sections.back());
        const fs::path image = scratch / "image.exe";
        testsupport::WriteFileBytes(image, PeImage(c.sections));
        CNativeFileSystem fileSystem;
        auto file = FileOrNull(fileSystem.OpenFile(FromNativePath(image).c_str(), FILE_MODE_READ));
        ASSERT_TRUE(file);
        ASSERT_EQ(DetectExecutableKind(*file), ExecutableKind::Pe);
        EXPECT_EQ(CarriesPatcherMarker(*file, ExecutableKind::Pe), c.carries);
    }
}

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
