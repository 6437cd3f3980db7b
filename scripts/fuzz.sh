#!/usr/bin/env bash
# Fuzzes every target for long: each target's corpus under build/fuzz/corpus/<target> (started from
# fuzz/make_seeds.py and kept between runs), new crashes under build/fuzz/crashes/, and at the end the
# executions of each target.
#   scripts/fuzz.sh [seconds, default 600] [processes per target, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
processes=${2:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 8
root="$PWD/build/fuzz"
# Debian's own Python, which has the python3-xxhash that install-dependencies.sh installs.
/usr/bin/python3 fuzz/make_seeds.py "$root/corpus" "$root/bin/patchtool"
# The targets' workspaces live in the build tree, out of reach of a clean-up of the temporary folder;
# a crashed run's stays there with the crashing input's files.
mkdir -p "$root/crashes" "$root/logs" "$root/workspaces"

targets=(patch_run archive_open replace_entry backup_restore plan version_info)
pids=()
for target in "${targets[@]}"; do
    dict=()
    [ -f "fuzz/$target.dict" ] && dict=(-dict="$PWD/fuzz/$target.dict")
    case "$target" in patch_run | plan) dict=(-dict="$PWD/fuzz/patch.dict") ;; esac
    for ((i = 1; i <= processes; i++)); do
        # A payload size decides an allocation only after it was judged against the file, so no input
        # may make the run ask for much memory.
        TMPDIR="$root/workspaces" "$root/bin/${target}_fuzzer" -max_total_time="$seconds" -seed="$i" \
            -malloc_limit_mb=64 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$root/crashes/$target-" \
            "${dict[@]}" "$root/corpus/$target" \
            >"$root/logs/$target-$i.log" 2>&1 &
        pids+=($!)
    done
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done

total=0
for target in "${targets[@]}"; do
    runs=$(cat "$root/logs/$target"-*.log | awk '/^Done [0-9]+ runs/ { sum += $2 } END { print sum + 0 }')
    echo "$target: $runs executions"
    total=$((total + runs))
done
echo "total: $total executions; crashes: $(ls "$root/crashes" | wc -l)"
exit $status
