#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build, the Linux build under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the Windows build with its tests under wine. Also checks the
# formatting of the sources and gives the patch run's fuzz target a short, fixed run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh all

echo "== formatting"
git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format-14 --dry-run --Werror

# One wine prefix for the whole run and one long-lived wineserver, so each Windows test starts fast.
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's background services start with the first program of a prefix and inherit its output, so
# they are started here, apart from ctest's pipes, which they would otherwise hold open.
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot --init </dev/null >/dev/null 2>&1

jobs=$(nproc)
for preset in native sanitize windows; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
corpus="$PWD/build/fuzz/corpus"
rm -rf "$corpus"
python3 fuzz/make_seeds.py "$corpus"
# The target works in a directory of its own, so every path it is given is absolute.
build/fuzz/bin/patch_run_fuzzer -runs=20000 -seed=1 -dict="$PWD/fuzz/patch.dict" "$corpus"
