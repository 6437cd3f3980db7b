#!/usr/bin/env bash
# Runs one test program through the emulator that comes first, as the Windows build's tests do:
#   scripts/wine-start-test.sh /usr/bin/wine bin/archive_tests.exe --gtest_filter=...
# and starts it once more when wine failed to start it. Under a full load wine now and then fails
# to start a program at all: the process ends at once, with nothing on standard output (wine's own
# complaint, if any, goes to standard error). A test program that started has written GoogleTest's
# first lines to standard output before it runs a test, so a test that ran and failed is never run
# again: its failure counts at once. A program that writes nothing twice has run no test, which is
# a failure even where wine ended it with status 0.
set -uo pipefail

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
    "$@" | tee "$out"
    status=${PIPESTATUS[0]}
    if [ -s "$out" ]; then
        exit "$status"
    fi
    if [ "$attempt" -eq 1 ]; then
        echo "wine-start-test.sh: ${2:-$1} did not start (status $status, no output); starting it once more" >&2
    fi
done
echo "wine-start-test.sh: ${2:-$1} did not start twice (status $status, no output)" >&2
exit $((status == 0 ? 1 : status))
