// The set's names as a folder copied from Windows or left by an installer may spell them: each one
// is found whatever its case, written under the spelling found, and never created a second time.

#include "ArchiveFixture.h"
#include "NativeFileSystem.h"
#include "tests/support/CaseName.h"

#include "archive/LooseResourceFile.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

CNativeFileSystem fileSystem;

// A payload that outgrows entry 3's slot, so it goes to the end of the data file and the record is
// rewritten, and one for loose file 0 (entry 1207).
constexpr std::uint32_t kEntry = 3;
constexpr std::uint32_t kLooseEntry = 1207;

struct NameCase {
    const char* description;
    const char* index;
    const char* data;
    const char* resources;
    const char* loose;
    // A second spelling of one of the names, laid beside it; empty for none.
    const char* other;
    bool opens;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.description;
}

// Every name in the folder and below it, as spelled on disk.
std::set<std::string> NamesBelow(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return names;
}

class NameCaseTest : public ArchiveTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameCaseTest, NamesAreFoundWhateverTheirCaseAndWrittenAsFound) {
    const NameCase& c = GetParam();
    const auto entries = SampleEntries(1207);
    WriteFileBytes(c.index, IndexBytes(entries));
    WriteFileBytes(c.data, Pattern(entries.size() * 128, 0x11));
    fs::create_directory(c.resources);
    const fs::path loose = fs::path(c.resources) / c.loose;
    WriteFileBytes(loose, Pattern(3000, 0x22));
    if (*c.other != '\0') {
        WriteFileBytes(c.other, Pattern(64, 0x33));
    }
    const std::set<std::string> before = NamesBelow(".");
    if (*c.other != '\0' && before.size() < 5) {
        GTEST_SKIP() << "this file system takes names that differ in case alone for one name";
    }
    const Bytes otherBefore = *c.other != '\0' ? ReadFileBytes(c.other) : Bytes();
    const Bytes indexBefore = ReadFileBytes(c.index);
    const Bytes dataBefore = ReadFileBytes(c.data);
    const Bytes looseBefore = ReadFileBytes(loose);

    CDataArchive archive(fileSystem);
    ASSERT_EQ(static_cast<bool>(archive.Open()), c.opens);
    if (c.opens) {
        const Bytes payload = Pattern(200, 0x44);
        ASSERT_TRUE(archive.ReplaceEntry(kEntry, payload.data(), 200));
        ASSERT_TRUE(archive.ReplaceEntry(kLooseEntry, payload.data(), 200));
        // Where the platform opens a name in any case, the name as given already reaches the file.
        EXPECT_TRUE(fs::equivalent(archive.GetIndexPath(), c.index));
        EXPECT_TRUE(fs::equivalent(archive.GetDataPath(), c.data));
        EXPECT_TRUE(fs::equivalent(archive.GetResourceDirectory(), c.resources));
        EXPECT_NE(ReadFileBytes(c.index), indexBefore);
        EXPECT_EQ(ReadFileBytes(c.data).size(), dataBefore.size() + 224);
        EXPECT_EQ(ReadFileBytes(loose).size(), LooseFileLength(200));
    } else {
        EXPECT_EQ(ReadFileBytes(c.index), indexBefore);
        EXPECT_EQ(ReadFileBytes(c.data), dataBefore);
        EXPECT_EQ(ReadFileBytes(loose), looseBefore);
    }
    // No second spelling appeared, and the spelling beside the found one was left alone.
    EXPECT_EQ(NamesBelow("."), before);
    if (*c.other != '\0') {
        EXPECT_EQ(ReadFileBytes(c.other), otherBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archive, NameCaseTest,
    ::testing::Values(NameCase{"as built in", "DATA0.RKV", "DATA1.RKV", "res", "D00000.bin", "", true},
                      NameCase{"all lower case", "data0.rkv", "data1.rkv", "res", "d00000.bin", "", true},
                      NameCase{"mixed case", "Data0.Rkv", "Data1.Rkv", "Res", "D00000.BIN", "", true},
                      NameCase{"upper case folder", "DATA0.RKV", "data1.rkv", "RES", "d00000.BIN", "", true},
                      NameCase{"the exact name before another spelling", "DATA0.RKV", "DATA1.RKV", "res",
                               "D00000.bin", "data1.rkv", true},
                      NameCase{"two spellings of the data file", "DATA0.RKV", "data1.rkv", "res",
                               "D00000.bin", "Data1.RKV", false}),
    [](const auto& param) { return testsupport::CaseName(param.param.description); });

TEST(ArchivePath, MatchSetNameTakesTheExactNameFirstAndOneOtherSpellingOnly) {
    const std::vector<std::wstring> names = {L"data1.rkv", L"DATA1.RKV",  L"Data0.rkv",  L"RES",
                                             L"res2",      L"d00001.bin", L"D00001.BIN", L"DATA0.RKV\u0130"};
    EXPECT_EQ(MatchSetName(names, L"", L"DATA1.RKV").match, NameMatch::Exact);
    const FoundName index = MatchSetName(names, L"", L"DATA0.RKV");
    EXPECT_EQ(index.match, NameMatch::OtherCase);
    EXPECT_EQ(index.path, L"Data0.rkv");
    EXPECT_EQ(MatchSetName(names, L"", L"res").path, L"RES");
    const FoundName loose = MatchSetName(names, L"", L"D00001.bin");
    EXPECT_EQ(loose.match, NameMatch::Ambiguous);
    EXPECT_EQ(loose.path, L"D00001.bin");
    EXPECT_EQ(loose.variants, (std::vector<std::wstring>{L"D00001.BIN", L"d00001.bin"}));
    // Only ASCII letters fold: a dotted capital I is no "i".
    EXPECT_EQ(MatchSetName({L"D\u0130"}, L"", L"di").match, NameMatch::Missing);
    EXPECT_EQ(MatchSetName(names, L"", L"D00002.bin").match, NameMatch::Missing);
}

} // namespace
