#include "tools/patchtool/commandline/ToolResult.h"

#include "filesystem/NativePath.h"
#include "tools/patchtool/commandline/Report.h"

std::string ToolError::Text() const {
    std::string text =
        file.empty() ? what : Quoted(ToNativePath(file).value_or(std::filesystem::path())) + " " + what;
    if (system) {
        text += ": " + SystemErrorText(system);
    }
    return text;
}

ToolError SystemError(std::wstring file, std::string what, bool incomplete) {
    return ToolError{std::move(file), std::move(what), LastSystemError(), incomplete};
}

ToolError Refusal(std::wstring file, std::string what) {
    return ToolError{std::move(file), std::move(what), {}, false};
}
