#!/usr/bin/env bash
# The patcher against the copy floor: builds the Linux build and the Windows patcher, then runs
# patch_benchmark with the Windows patcher under wine for the mixed case and 256 MiB appended. Arguments go to
# patch_benchmark (--runs N, --quick, --case TEXT, --keep DIR). Needs about 7 GiB free in the
# temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh all

jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target patch_benchmark
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target patcher

# One long-lived wineserver, started apart from the benchmark's pipes, as the tests do.
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true # one may be running for this prefix already
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot --init </dev/null >/dev/null 2>&1

build/native/bin/patch_benchmark --windows-patcher build/windows/bin/patcher.exe "$@"
