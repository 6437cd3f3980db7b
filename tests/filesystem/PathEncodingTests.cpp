// The translation of the system's wide paths into the kernel's byte paths and back.

#include "PathEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Every character keeps its meaning: '/' is the kernel's separator and '\' a character of a name.
TEST(PathEncodingTest, EncodesEveryCharacterAsItIs) {
    struct Case {
        const wchar_t* path;
        const char* bytes;
    };
    const Case cases[] = {
        {L"", ""},
        {L"res/D00001.bin", "res/D00001.bin"},
        {L"a\\b/patch", "a\\b/patch"},
        {L"\\\\a/b\\", "\\\\a/b\\"},
        {L"caf\u00e9", "caf\xC3\xA9"},
        {L"\u65e5", "\xE6\x97\xA5"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bytes " << c.bytes);
        EXPECT_EQ(EncodePath(c.path), std::optional<std::string>(c.bytes));
        EXPECT_EQ(DecodePath(c.bytes), c.path);
    }
}

// A path read from the kernel may hold bytes that are not UTF-8, or a '\'; it must come back byte
// for byte.
TEST(PathEncodingTest, KernelPathsRoundTrip) {
    const std::string names[] = {
        "/home/a\\b/patch",
        "\xFF",
        "a\x80z",
        "\xC3",             // a sequence cut short
        "\xC0\xAF",         // an overlong '/'
        "\xED\xA0\x80",     // an encoded surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xE6\x97",         // cut short at the end
        "ok\xC3\xA9\xFE",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::Message() << "name of " << name.size() << " bytes");
        const std::wstring wide = DecodePath(name);
        EXPECT_EQ(EncodePath(wide.c_str()), std::optional<std::string>(name));
    }
    EXPECT_EQ(DecodePath("\xFF"), std::wstring(1, static_cast<wchar_t>(0xDCFF)));
    EXPECT_EQ(DecodePath("a\x80z"), (std::wstring{L'a', static_cast<wchar_t>(0xDC80), L'z'}));
}

// Only U+DC80..U+DCFF stand for raw bytes; any other lone surrogate, or a value past U+10FFFF, has
// no encoding.
TEST(PathEncodingTest, RefusesCharactersWithoutEncoding) {
    const wchar_t refused[] = {static_cast<wchar_t>(0xD800),  static_cast<wchar_t>(0xDBFF),
                               static_cast<wchar_t>(0xDC00),  static_cast<wchar_t>(0xDC7F),
                               static_cast<wchar_t>(0xDD00),  static_cast<wchar_t>(0xDFFF),
                               static_cast<wchar_t>(0x110000)};
    for (const wchar_t c : refused) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << static_cast<unsigned>(c));
        const std::wstring path = std::wstring(L"a") + c + L"b";
        EXPECT_EQ(EncodePath(path.c_str()), std::nullopt);
    }
}

} // namespace
