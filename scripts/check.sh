#!/usr/bin/env bash
# Builds everything and runs every test: the Linux release workflow, the Linux build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows release workflow with its tests
# under wine; the release workflows end with the packages. Also checks the formatting of the
# sources and gives the patch run's fuzz target a short, fixed run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh all

echo "== formatting"
git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format-14 --dry-run --Werror

# The workflows build and test with every processor.
export CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) CTEST_PARALLEL_LEVEL=$(nproc)

echo "== native"
cmake --workflow --preset native-release

echo "== sanitize"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

echo "== windows"
scripts/wine-session.sh cmake --workflow --preset windows-release

echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
corpus="$PWD/build/fuzz/corpus"
rm -rf "$corpus"
python3 fuzz/make_seeds.py "$corpus"
# The target works in a directory of its own, so every path it is given is absolute.
build/fuzz/bin/patch_run_fuzzer -runs=20000 -seed=1 -dict="$PWD/fuzz/patch.dict" "$corpus"
