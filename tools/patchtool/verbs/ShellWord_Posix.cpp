#include "tools/patchtool/verbs/ShellWord.h"

#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/text/Visible.h"

#include <algorithm>
#include <cctype>
#include <cstring>

std::string ShellWord(const std::wstring& path) {
    const std::string text = ToUtf8(path);
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || std::isalnum(byte) != 0 || std::strchr("@%+=:,./_-", c) != nullptr;
    });
    if (plain) {
        return text;
    }
    if (Visible(text) != text) {
        // Control characters would act on the terminal that shows the command: $'...' names them
        // by escapes instead, which bash, ksh, zsh and recent sh read back as the bytes.
        std::string escaped;
        for (const char c : text) {
            escaped += c == '\\' ? std::string("\\\\") : c == '\'' ? std::string("\\'") : std::string(1, c);
        }
        return "$'" + Visible(escaped) + "'";
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}
