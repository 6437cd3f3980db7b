#pragma once

// The value of an operation's result, for a test that expects the operation to succeed: a failure
// is the test's failure, with its reason, and gives the type's empty value, so the assertion that
// compares the value fails too.

#include "filesystem/ErrorOr.h"

#include <gtest/gtest.h>

#include <system_error>
#include <utility>

namespace testsupport {

template <typename T> T ValueOf(ErrorOr<T> result) {
    if (!result) {
        ADD_FAILURE() << "the operation failed: " << result.Error().message();
        return T{};
    }
    return std::move(*result);
}

} // namespace testsupport
