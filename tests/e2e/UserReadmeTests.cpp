// The read-me that goes out with each package explains every message the patcher can print, in
// that platform's words: a message added to the patch run without its explanation fails here, and
// so does a read-me that tells Linux users about Windows (or the other way round).

#include "container/ContainerReader.h"
#include "main/RunMessages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A message as the read-me quotes it: without its line break, "%ls" as the data file's name and
// a count or entry number as N.
std::string Quoted(const wchar_t* message) {
    std::string text;
    for (const wchar_t* c = message; *c != L'\0'; ++c) {
        if (c[0] == L'%' && c[1] == L'l' && c[2] == L's') {
            text += "DATA1.RKV";
            c += 2;
        } else if (c[0] == L'%' && c[1] == L'u') {
            text += "N";
            c += 1;
        } else if (*c != L'\n') {
            text += static_cast<char>(*c);
        }
    }
    return "\"" + text + "\"";
}

// Each message with the words the read-me puts after it where one text means two things.
std::vector<std::string> EveryMessage() {
    std::vector<std::string> messages = {
        Quoted(ContainerRefusal(ContainerStatus::CannotOpen)),
        Quoted(ContainerRefusal(ContainerStatus::NoSignature)),
        Quoted(ContainerRefusal(ContainerStatus::BadHeader)),
        Quoted(ContainerRefusal(ContainerStatus::BadTable)),
        Quoted(ContainerRefusal(ContainerStatus::Damaged)) + " (before any \"Processing patch\")",
        Quoted(RUN_PAYLOAD_UNREADABLE) + " (after \"Processing patch N\")",
        Quoted(RUN_FAILED) + " (after \"Processing patch N\")",
        Quoted(RUN_ARCHIVE_REFUSED),
        Quoted(RUN_PROCESSING),
        Quoted(RUN_DONE),
        Quoted(RUN_SUCCESS),
        Quoted(RUN_PATCHES_FAILED),
        "\"Press Any Key...\"",
    };
    return messages;
}

struct ReadmeCase {
    const char* name;
    const char* path;
    std::vector<std::string> foreign; // words of the other platform
};

void PrintTo(const ReadmeCase& c, std::ostream* out) {
    *out << c.name;
}

class UserReadme : public testing::TestWithParam<ReadmeCase> {};

TEST_P(UserReadme, ExplainsEveryMessageInItsPlatformsWords) {
    const std::string readme = ReadText(GetParam().path);
    ASSERT_FALSE(readme.empty()) << "cannot read " << GetParam().path;
    for (const std::string& message : EveryMessage()) {
        EXPECT_NE(readme.find(message), std::string::npos) << "not explained: " << message;
    }
    for (const std::string& word : GetParam().foreign) {
        EXPECT_EQ(readme.find(word), std::string::npos) << "words of the other platform: " << word;
    }
}

const ReadmeCase READMES[] = {
    {"Linux",
     USER_README_LINUX,
     {"security program", "administrator", "read-only mark", "double-click", "C:\\", "command prompt",
      "res\\D"}},
    {"Windows", USER_README_WINDOWS, {"chmod", "ls -l", "./patch", "ulimit", "res/D"}},
};

INSTANTIATE_TEST_SUITE_P(Packages, UserReadme, testing::ValuesIn(READMES),
                         [](const testing::TestParamInfo<ReadmeCase>& param) { return param.param.name; });

} // namespace
