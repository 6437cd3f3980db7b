#pragma once

#include "ErrorOr.h"

#include <string>
#include <system_error>

// The reason the platform gave for the last call of this thread that failed (errno on POSIX, the
// last-error value on Windows). Take it right after the failing call, before anything else runs.
std::error_code LastSystemError();

// The platform's own words for an error, as UTF-8 without a closing line break or full stop.
std::string SystemErrorText(const std::error_code& error);

// Success, or the reason the platform gave for the call that just failed, taken at once: the outcome
// of a platform call that tells its failure through the last error.
inline ErrorOr<void> OutcomeOfCall(bool succeeded) {
    if (!succeeded) {
        return LastSystemError();
    }
    return {};
}

// The reason for a path that cannot reach the platform: none given, or one it cannot name.
inline std::error_code InvalidPath() {
    return std::make_error_code(std::errc::invalid_argument);
}

// Forgets the last error, so a call that fails without giving a reason shows none.
void ClearLastSystemError();

// Makes `error` the last system error again, after clean-up calls that may have changed it.
void SetLastSystemError(const std::error_code& error);

// True for the refusals that only this platform names, beyond the portable ones (no permission, a
// read-only volume, a file in use): Windows' access denied, sharing and lock violations.
bool IsPlatformAccessRefusal(const std::error_code& error);
