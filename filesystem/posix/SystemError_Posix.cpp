/*
 * Carries errno in and out as a std::error_code of the generic category; LastSystemError must run
 * before another call overwrites errno.
 */
#include "filesystem/SystemError.h"

#include <cerrno>

std::error_code LastSystemError() {
    return {errno, std::generic_category()};
}

std::string SystemErrorText(const std::error_code& error) {
    return error.message();
}

void ClearLastSystemError() {
    errno = 0;
}

void SetLastSystemError(const std::error_code& error) {
    errno = error.value();
}

// errno's refusals are all portable ones.
bool IsPlatformAccessRefusal(const std::error_code&) {
    return false;
}
