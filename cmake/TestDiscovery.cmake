# CTest runs each GoogleTest case on its own, so a failure is named by its case. The cases are listed
# when the tests start rather than after each build: a cross build lists them through its emulator,
# which the test run has set up and the build has not.
#
# Listing takes a fraction of a second on an idle machine, but far longer on a loaded or small one,
# under the sanitizers or through the emulator. The time-out only bounds an executable that hangs,
# so it is generous: a slow machine must never turn a listing into a failed test run. Each case gets
# a time-out as generous, which only ends a case that hangs (no case waits on a clock of its own): the
# fault-countdown cases of backup and restore run for many minutes under wine.
#
# Under wine each test program, for its listing and for each case, starts through
# scripts/wine-start-test.sh, which starts it once more only when wine failed to start it; a case
# that ran and failed counts as failed at once.
include(GoogleTest)

if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(PATCHER_TEST_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-start-test.sh ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

function(patcher_discover_tests target)
    if(PATCHER_TEST_EMULATOR)
        set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${PATCHER_TEST_EMULATOR})
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600 PROPERTIES TIMEOUT 3600 ${ARGN})
endfunction()
