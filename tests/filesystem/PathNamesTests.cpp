// Joining and taking apart paths as the platform reads them, without the system.

#include "filesystem/PathNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct JoinCase {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* joined;
};

// An empty folder adds no separator, since "/DATA0.RKV" would turn a relative name into an
// absolute one. A folder that already ends in a separator gets no second one.
TEST(PathNamesTest, JoinPutsOneSeparatorBetweenFolderAndName) {
    const JoinCase cases[] = {
        {L"", L"DATA0.RKV", L"DATA0.RKV"},
#ifndef _WIN32
        {L"set", L"DATA0.RKV", L"set/DATA0.RKV"},
        {L"set/", L"DATA0.RKV", L"set/DATA0.RKV"},
        {L"set\\", L"DATA0.RKV", L"set\\/DATA0.RKV"}, // a '\' is part of a name here
        {L"set", L"/abs", L"/abs"},
        {L"/", L"res", L"/res"},
#else
        {L"set", L"DATA0.RKV", L"set\\DATA0.RKV"},
        {L"set/", L"DATA0.RKV", L"set/DATA0.RKV"},
        {L"set\\", L"DATA0.RKV", L"set\\DATA0.RKV"},
        {L"C:", L"res", L"C:res"},
        {L"C:\\", L"res", L"C:\\res"},
#endif
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(JoinNativePath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
    }
}

TEST(PathNamesTest, NamesAndNormalFormsComeFromTheComponents) {
    EXPECT_EQ(NativeFileName(L"set/res/D00001.bin"), L"D00001.bin");
    // A path that ends in a separator has an empty last component, so "set" is not taken for the
    // file name.
    EXPECT_EQ(NativeFileName(L"set/"), L"");
    EXPECT_EQ(NativeFileName(L"patch.exe"), L"patch.exe");
#ifndef _WIN32
    // "." goes, "b/.." cancels out and the doubled separator counts once, which leaves /a/c/d.
    EXPECT_EQ(LexicallyNormalPath(L"/a/./b/../c//d"), L"/a/c/d");
#else
    EXPECT_EQ(LexicallyNormalPath(L"C:\\a\\.\\b\\..\\c/d"), L"C:\\a\\c\\d");
#endif
    EXPECT_TRUE(HasParentStep(L"a/../b"));
    // "..b" is an ordinary name that starts with two dots; only a component that is exactly ".."
    // counts.
    EXPECT_FALSE(HasParentStep(L"a/..b/c"));
}

TEST(PathNamesTest, WithinComparesWholeComponents) {
    EXPECT_TRUE(PathIsWithin(L"/set", L"/set/res/D00001.bin"));
    EXPECT_TRUE(PathIsWithin(L"/set", L"/set"));
    // "/settings" begins with the text "/set", so a plain string prefix test would wrongly accept
    // it.
    EXPECT_FALSE(PathIsWithin(L"/set", L"/settings/DATA0.RKV"));
    EXPECT_FALSE(PathIsWithin(L"/set/res", L"/set"));
}

#ifndef _WIN32
TEST(PathNamesTest, ANameTheSystemCannotHoldIsUnusable) {
    // U+DC80 stands for the raw byte 0x80 of a kernel path, so it can be encoded; the lone
    // surrogate U+D800 below cannot.
    EXPECT_TRUE(IsUsablePath(L"caf\u00e9/\xDC80raw byte"));
    EXPECT_FALSE(IsUsablePath(std::wstring(1, static_cast<wchar_t>(0xD800))));
}
#endif

} // namespace
