/*
 * Builds the failures that the tool's engines and verbs return, turns them into one line of text,
 * and sorts out those where access was refused.
 */
#include "tools/patchtool/commandline/ToolResult.h"

#include "filesystem/SystemError.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/text/Utf8.h"

// With a deed, `what` is used only when there is no system reason; without one, both are given, as
// in "'a.bin' cannot be opened: <reason>".
std::string ToolError::Text() const {
    const std::string quoted = QuotedName(file);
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

// To be called straight after the call that failed: the system's last error is read here, and
// another system call in between could replace it.
ToolError SystemError(std::wstring file, std::string what, bool incomplete) {
    return ToolError{std::move(file), std::move(what), LastSystemError(), incomplete};
}

ToolError Refusal(std::wstring file, std::string what) {
    return ToolError{std::move(file), std::move(what), {}, false};
}

ToolError Cannot(const std::string& action, std::wstring file, std::error_code reason, std::string fallback) {
    return ToolError{std::move(file), std::move(fallback), reason, false, "cannot " + action};
}

// The system refused the right to the file, as it refuses it to the run: no permission, a
// read-only volume, a file in use.
bool IsAccessRefusal(const std::error_code& reason) {
    // Comparing with std::errc matches by meaning, so a system code that maps to one of these
    // conditions is found too.
    for (const std::errc refusal :
         {std::errc::permission_denied, std::errc::operation_not_permitted, std::errc::read_only_file_system,
          std::errc::text_file_busy, std::errc::device_or_resource_busy}) {
        if (reason == refusal) {
            return true;
        }
    }
    return IsPlatformAccessRefusal(reason);
}
