#!/usr/bin/env bash
# patchtool backup and restore of a large archive against reading the set once: makes the sample
# set, grows its data file to SIZE MiB (default 2400) of bytes past every entry, builds the sample's
# patch, then times, best of RUNS (default 3): cat of the set's files, backup, the patch run, and
# restore. Backup and restore each read the whole set once (restore before it writes, then only
# what it wrote), so they are set against that read: once with the set in the page cache, once
# with the set's files dropped from it before each timed command (their own pages only, through
# dd's nocache). With LOOSE MiB (default 0; at most 126, what a loose file holds), the first loose
# file is made that large first, so that the backup holds it whole and restore writes it back: what
# syncing a large output costs.
# Needs SIZE + 2 LOOSE MiB and a little more free in the temporary folder (TMPDIR chooses it: a
# disk's folder or a tmpfs). PATCHTOOL_BENCH_BIN names a folder with a patcher and patchtool
# built already (another version's, to compare), in place of this tree's native build.
# Usage: bench/backup-restore.sh [SIZE] [RUNS] [LOOSE]
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-2400}
runs=${2:-3}
loose_mib=${3:-0}
bin=${PATCHTOOL_BENCH_BIN:-}
if [ -z "$bin" ]; then
    cmake --preset native >/dev/null
    cmake --build --preset native -j 6 --target patcher patchtool >/dev/null
    bin=$PWD/build/native/bin
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/backup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin/patchtool" sample -q "$work/game"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >>"$work/game/DATA1.RKV"
if [ "$loose_mib" -gt 0 ]; then
    head -c $((loose_mib * 1024 * 1024)) /dev/urandom >"$work/loose.bin"
    "$bin/patchtool" build -q -o "$work/grow" "1207=$work/loose.bin"
    (cd "$work/game" && echo | ../grow >/dev/null)
    rm "$work/grow" "$work/loose.bin"
fi
"$bin/patchtool" build -q -o "$work/patch" --list "$work/game/payloads/list.txt"
set_files=("$work/game/DATA0.RKV" "$work/game/DATA1.RKV" "$work/game/res/"*.bin)

# Seconds that the command takes, to the millisecond.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000)) | awk '{ printf "%.3f", $1 / 1000 }'
}
best() { tr ' ' '\n' | sort -n | head -1; }

# Drops the set's files from the page cache when the figures are to be cold.
settle() {
    if [ "$1" = cold ]; then
        for file in "${set_files[@]}"; do
            dd if="$file" iflag=nocache count=0 status=none
        done
    else
        cat "${set_files[@]}" >/dev/null
    fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
set_bytes=$(cat "${set_files[@]}" | wc -c)
for cache in warm cold; do
    read_times="" backup_times="" run_times="" restore_times=""
    for ((i = 0; i < runs; i++)); do
        settle $cache
        read_times+="$(seconds cat "${set_files[@]}") "
        rm -f "$work/set.ptb"
        settle $cache
        backup_times+="$(seconds "$bin/patchtool" backup -q "$work/patch" "$work/game" -o "$work/set.ptb") "
        run_times+="$(cd "$work/game" && seconds sh -c 'echo | ../patch') "
        settle $cache
        restore_times+="$(seconds "$bin/patchtool" restore -q "$work/set.ptb" "$work/game") "
    done
    read_best=$(echo $read_times | best)
    backup_best=$(echo $backup_times | best)
    restore_best=$(echo $restore_times | best)
    echo "page cache $cache; set: $set_bytes bytes; backup file: $(stat -c %s "$work/set.ptb") bytes; best of $runs"
    echo "  cat of the set:  $read_best s ($(awk -v b="$set_bytes" -v s="$read_best" 'BEGIN { printf "%.0f", b / s / 1048576 }') MiB/s)"
    echo "  backup:          $backup_best s, $(ratio "$backup_best" "$read_best") x the read"
    echo "  patch run:       $(echo $run_times | best) s"
    echo "  restore:         $restore_best s, $(ratio "$restore_best" "$read_best") x the read"
done
