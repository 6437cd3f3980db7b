#include "tools/patchtool/commandline/ToolResult.h"

#include "filesystem/NativePath.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/text/Utf8.h"

std::string ToolError::Text() const {
    const auto native = ToNativePath(file);
    const std::string quoted = native ? Quoted(*native) : "'" + ToUtf8(file) + "'";
    if (!deed.empty()) {
        std::string text = file.empty() ? deed : deed + " " + quoted;
        if (system) {
            return text + ": " + SystemErrorText(system);
        }
        return what.empty() ? text : text + ": " + what;
    }
    std::string text = file.empty() ? what : quoted + " " + what;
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

ToolError Cannot(const std::string& action, std::wstring file, std::error_code reason, std::string fallback) {
    return ToolError{std::move(file), std::move(fallback), reason, false, "cannot " + action};
}
