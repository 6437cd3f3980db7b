// A failure in a result must be looked at: a debug build stops the program that drops one unasked,
// and lets every way of asking, or of handing the duty on, pass.

#include "filesystem/ErrorOr.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <utility>

namespace {

ErrorOr<int> Failing() {
    return std::make_error_code(std::errc::io_error);
}

ErrorOr<void> FailingStatus() {
    return std::make_error_code(std::errc::no_space_on_device);
}

#ifdef NDEBUG
#define SKIP_WITHOUT_CHECK()                                                                                 \
    GTEST_SKIP() << "a release build keeps no record of whether a failure was looked at"
#else
#define SKIP_WITHOUT_CHECK() (void)0
#endif

TEST(ErrorOrCheck, AFailureDroppedUnaskedStopsTheProgram) {
    SKIP_WITHOUT_CHECK();
    EXPECT_DEATH({ [[maybe_unused]] const ErrorOr<int> dropped = Failing(); },
                 "a failure was dropped without being looked at");
    EXPECT_DEATH({ [[maybe_unused]] const ErrorOr<void> dropped = FailingStatus(); },
                 "a failure was dropped");
    // Overwriting a failure nobody asked about drops it too.
    EXPECT_DEATH(
        {
            ErrorOr<int> result = Failing();
            result = ErrorOr<int>(1);
            (void)!result;
        },
        "a failure was dropped");
}

TEST(ErrorOrCheck, AskingOnceOrHandingOnSatisfiesIt) {
    SKIP_WITHOUT_CHECK();
    {
        const ErrorOr<int> asked = Failing();
        EXPECT_FALSE(asked);
    }
    {
        const ErrorOr<void> told = FailingStatus();
        EXPECT_EQ(told.Error(), std::errc::no_space_on_device);
    }
    {
        ErrorOr<int> first = Failing();
        const ErrorOr<int> second = std::move(first); // the moved-from one owes nothing
        EXPECT_FALSE(second);
    }
    {
        [[maybe_unused]] const ErrorOr<int> value = 7; // success needs no look
        [[maybe_unused]] const ErrorOr<void> done;
    }
}

TEST(ErrorOrCheck, HoldsItsValueOrItsFailure) {
    const ErrorOr<std::string> value = std::string("kept");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "kept");
    EXPECT_EQ(value->size(), 4u);
    const ErrorOr<std::string> failure = std::make_error_code(std::errc::io_error);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.Error(), std::errc::io_error);
}

} // namespace
