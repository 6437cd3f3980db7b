#!/usr/bin/env bash
# Runs a command with the wine set-up that the Windows build's tests need, for example
#   scripts/wine-session.sh cmake --workflow --preset windows-release
# A wine prefix of the build's own, and one long-lived wineserver for the whole command, so that
# each test program starts fast. Wine's background services start with the first program of a
# prefix and inherit its output, so they are started here, apart from ctest's pipes, which they
# would otherwise hold open; the server is stopped when the command ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A server that already runs for this prefix is used as it is and left running.
if wineserver -p 2>/dev/null; then
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
fi
wineboot --init </dev/null >/dev/null 2>&1
"$@"
