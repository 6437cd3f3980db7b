#pragma once

// How patchtool's engines and verbs hand back a failure: what failed, on which file, and the
// system's reason, taken at the call that failed. A result holds its value or one such failure,
// never both, and is read only after it was asked which.

#include "filesystem/ErrorOr.h"
#include "filesystem/SystemError.h"

#include <string>
#include <system_error>
#include <utility>

struct ToolError {
    std::wstring file;       // the file at fault; empty when no file is (the output names its own)
    std::string what;        // follows the file's quoted name: "cannot be opened for reading"
    std::error_code system;  // the system's reason, when it gave one
    bool incomplete = false; // the work stopped part-way, and running it again completes it
    // For a message that starts with the deed that failed rather than the file: "cannot read". The
    // file's name follows it, then the system's words, or `what` when the system gave none.
    std::string deed = {};

    // "'file' what: the system's words", or without the parts that are empty; with a deed,
    // "deed 'file': the system's words" or "deed 'file': what".
    std::string Text() const;
};

// A failure with the reason the system gave for the call that just failed.
ToolError SystemError(std::wstring file, std::string what, bool incomplete = false);
// A failure of a check, with no system reason.
ToolError Refusal(std::wstring file, std::string what);
// "cannot <action> 'file': <reason>", where the system gave `reason`, else `fallback` stands in.
ToolError Cannot(const std::string& action, std::wstring file, std::error_code reason, std::string fallback);

// The system refused the right to a file, as it refuses it to a run: no permission, a read-only
// volume, a file in use.
bool IsAccessRefusal(const std::error_code& reason);

// The value of work that may fail, and the outcome of work that gives nothing but may fail.
template <typename T> using Expected = ErrorOr<T, ToolError>;
using Status = ErrorOr<void, ToolError>;
