#include "tools/patchtool/verbs/ShellWord.h"

#include "tools/patchtool/text/Utf8.h"

std::string ShellWord(const std::wstring& path) {
    const std::string text = ToUtf8(path);
    // cmd.exe expands %NAME% inside quotes too; only a defined variable's name between two percent
    // signs is changed, which no folder the tool writes to is expected to hold.
    if (!text.empty() && text.find_first_of(" \t&|<>^(),;=") == std::string::npos) {
        return text;
    }
    return "\"" + text + "\"";
}
