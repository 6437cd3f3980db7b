#!/usr/bin/env bash
# Builds everything and runs every test: the Linux release workflow, the Linux build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows release workflow with its tests
# under wine; the release workflows end with the packages. Also checks the formatting of the
# sources and gives each fuzz target a short, fixed run. Ends with one line of figures, summed from
# what the tests note in figures.txt beside their executables and from the fuzzers' reports.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
rm -f build/*/bin/figures.txt
exec > >(tee build/check.log) 2>&1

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

# The Windows executables' round trip on an exFAT card mounted through FUSE (skipped, saying why,
# where the machine cannot mount one).
echo "== exFAT round trip under wine"
scripts/wine-session.sh tests/e2e/exfat-round-trip-under-wine.sh

# The same sources give the same executables: the release workflows' patchers and patchtools are
# built once more in another folder and must be byte-identical (cheap: only those targets).
echo "== reproducible executables"
for preset in native windows; do
    cmake --preset "$preset" -B "build/repro-$preset" >/dev/null
    cmake --build "build/repro-$preset" --target patcher patchtool >/dev/null
    for name in patcher patchtool patcher.exe patchtool.exe; do
        if [ -f "build/$preset/bin/$name" ]; then
            cmp "build/$preset/bin/$name" "build/repro-$preset/bin/$name"
            echo "$preset $name: the same bytes from build/repro-$preset"
        fi
    done
done

echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
corpus="$PWD/build/fuzz/ci-corpus"
rm -rf "$corpus"
# Debian's own Python, which has the python3-xxhash that install-dependencies.sh installs.
/usr/bin/python3 fuzz/make_seeds.py "$corpus" "$PWD/build/fuzz/bin/patchtool"
# The targets' workspaces live in the build tree, where no clean-up of the shared temporary folder
# reaches them while they run.
workspaces="$PWD/build/fuzz/workspaces"
rm -rf "$workspaces"
mkdir -p "$workspaces"
fuzz_runs=0
for target in patch_run archive_open replace_entry backup_restore plan version_info; do
    dict=()
    # The targets that read a patch file start from the container's words.
    case "$target" in patch_run | plan) dict=(-dict="$PWD/fuzz/patch.dict") ;; esac
    log="build/fuzz/$target-ci.log"
    # Each target works in a directory of its own, so every path it is given is absolute. No input
    # may make the code ask for more than 64 MiB at once.
    if ! TMPDIR="$workspaces" "build/fuzz/bin/${target}_fuzzer" -max_total_time=20 -seed=1 -malloc_limit_mb=64 \
        -rss_limit_mb=2048 -artifact_prefix="$PWD/build/fuzz/$target-" "${dict[@]}" "$corpus/$target" >"$log" 2>&1; then
        tail -n 60 "$log"
        exit 1
    fi
    runs=$(awk '/^Done [0-9]+ runs/ { print $2 }' "$log")
    echo "$target: $runs executions"
    fuzz_runs=$((fuzz_runs + runs))
done

figure() { cat build/*/bin/figures.txt 2>/dev/null | awk -v name="$1" '$1 == name { sum += $2 } END { print sum + 0 }'; }
failures=$(grep -hoE '[0-9]+ tests failed out of' build/check.log | awk '{ sum += $1 } END { print sum + 0 }')
echo "figures: faults injected $(figure faults_injected), fuzz executions $fuzz_runs," \
    "kills survived $(figure kills_survived), failures $failures"
