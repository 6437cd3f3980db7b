#!/usr/bin/env bash
# patchtool's read-only verbs against reading their input once. Makes a patch of about 2.4 GiB
# (25 payloads of 100 MiB) and, by running it on the sample archive, an archive of about 2.6 GB;
# times list, check, verify and describe on them (warm cache, best of --runs) beside
# `cat FILE > /dev/null`, and plan and backup of a patch that writes one 100 MiB payload in place
# beside a copy of the data file; times list, check, verify and plan of 10 million small records
# (16 bytes, every entry written again and again), once where each repeat keeps the entry's length
# and once where it changes it, beside `cat`; then prints the peak memory of list, check, verify
# and plan on a patch of 10 million empty records (a table of 160 MB).
#   bench/read-speed.sh [--runs N] [--baseline PATCHTOOL] [--keep DIR]
# --baseline times another patchtool beside this build's. The files go into a fresh folder in the
# temporary folder (about 5.5 GB), removed at the end unless --keep names the folder to use.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
baseline=""
keep=""
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --baseline) baseline="$(realpath "$2")"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--baseline PATCHTOOL] [--keep DIR]" >&2; exit 2 ;;
    esac
done

scripts/install-dependencies.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target patcher patchtool >/dev/null
tool="$PWD/build/native/bin/patchtool"

if [ -n "$keep" ]; then
    work="$keep"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi
work="$(realpath "$work")"

if [ ! -f "$work/patch" ] || [ ! -f "$work/game/DATA1.RKV" ]; then
    echo "making the inputs in $work"
    rm -rf "$work/game" "$work/patch" "$work/payload.bin"
    "$tool" sample "$work/game" >/dev/null
    head -c $((100 << 20)) /dev/urandom >"$work/payload.bin"
    payloads=()
    for entry in $(seq 0 24); do payloads+=("$entry=$work/payload.bin"); done
    "$tool" build -o "$work/patch" "${payloads[@]}" >/dev/null
    (cd "$work/game" && ../patch </dev/null >/dev/null)
    rm -f "$work/payload.bin"
fi
if [ ! -f "$work/in-place" ]; then
    # Entry 0 again at the same length: written over its bytes.
    head -c $((100 << 20)) /dev/urandom >"$work/payload.bin"
    "$tool" build -o "$work/in-place" "0=$work/payload.bin" >/dev/null
    rm -f "$work/payload.bin"
fi
if [ ! -f "$work/repeats" ]; then
    # 10 million records of 16 bytes for entries 0 to 1206 in turn, after a copy of the patcher:
    # in "repeats" every record of an entry has the same length, so each is compared with the
    # one before it; in "changes" the length alternates between 16 and 32 bytes from one round of
    # the entries to the next.
    python3 - "$PWD/build/native/bin/patcher" "$work" <<'EOF'
import struct, sys
head = open(sys.argv[1], "rb").read()
count = 10_000_000
payloads = bytes(range(48))
for name, sizes in (("repeats", (16, 16)), ("changes", (16, 32))):
    with open(sys.argv[2] + "/" + name, "wb") as out:
        out.write(head)
        out.write(payloads)
        period = b"".join(struct.pack("<IIII", i % 1207, 0, len(head), sizes[i // 1207])
                          for i in range(2 * 1207))
        table = len(head) + len(payloads)
        whole, rest = divmod(count, 2 * 1207)
        for _ in range(whole):
            out.write(period)
        out.write(period[: rest * 16])
        out.write(struct.pack("<IIII", 1, 0, table, count) + b"PATCHDAT")
EOF
fi
if [ ! -f "$work/records" ]; then
    # 10 million records of size 0 after a copy of the patcher: every one is passed over.
    python3 - "$PWD/build/native/bin/patcher" "$work/records" <<'EOF'
import struct, sys
head = open(sys.argv[1], "rb").read()
count = 10_000_000
with open(sys.argv[2], "wb") as out:
    out.write(head)
    record = b"".join(struct.pack("<IIII", i % 1207, 0, 0, 0) for i in range(1000))
    for _ in range(count // 1000):
        out.write(record)
    out.write(struct.pack("<IIII", 1, 0, len(head), count) + b"PATCHDAT")
EOF
fi

# Seconds of the fastest of $runs runs of a command, its output discarded; the first run warms the cache.
best() {
    "$@" >/dev/null 2>&1 || true
    local fastest="" seconds
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        seconds=$(echo "$end - $start" | bc)
        if [ -z "$fastest" ] || [ "$(echo "$seconds < $fastest" | bc)" = 1 ]; then fastest=$seconds; fi
    done
    printf '%.2f' "$fastest"
}

patch_bytes=$(stat -c %s "$work/patch")
data_bytes=$(stat -c %s "$work/game/DATA1.RKV")
echo
echo "patch: $patch_bytes bytes; archive's data file: $data_bytes bytes; best of $runs runs, warm cache"
printf '%-34s %10s' "" "seconds"
[ -z "$baseline" ] || printf ' %10s %8s' "baseline" "speed-up"
echo
row() {
    local label="$1"; shift
    local ours theirs
    ours=$(best "$tool" "$@")
    printf '%-34s %10s' "$label" "$ours"
    if [ -n "$baseline" ]; then
        theirs=$(best "$baseline" "$@")
        printf ' %10s %7.1fx' "$theirs" "$(echo "$theirs / $ours" | bc -l)"
    fi
    echo
}
printf '%-34s %10s\n' "cat patch > /dev/null" "$(best sh -c "cat '$work/patch' >/dev/null")"
printf '%-34s %10s\n' "cat DATA1.RKV > /dev/null" "$(best sh -c "cat '$work/game/DATA1.RKV' >/dev/null")"
row "list patch" list "$work/patch"
row "list --json patch" list --json "$work/patch"
row "check patch" check "$work/patch"
row "verify patch game" verify "$work/patch" "$work/game"
row "describe game" describe "$work/game"
printf '%-34s %10s\n' "cp DATA1.RKV (a copy of it)" \
    "$(best sh -c "cp '$work/game/DATA1.RKV' '$work/copy' && rm -f '$work/copy'")"
row "plan in-place game" plan "$work/in-place" "$work/game"
# A backup never replaces a file, so each run's goes before the next.
printf '%-34s %10s\n' "backup in-place game" \
    "$(best sh -c "'$tool' backup -o '$work/backup.ptb' '$work/in-place' '$work/game'; rm -f '$work/backup.ptb'")"

echo
echo "10,000,000 records of 16 bytes ($(stat -c %s "$work/repeats") bytes)"
printf '%-34s %10s\n' "cat repeats > /dev/null" "$(best sh -c "cat '$work/repeats' >/dev/null")"
for patch in repeats changes; do
    row "list $patch" list "$work/$patch"
    row "check $patch" check "$work/$patch"
    row "verify $patch game" verify "$work/$patch" "$work/game"
    row "plan $patch game" plan "$work/$patch" "$work/game"
done

# Peak resident memory in MB of one run.
peak() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1 | awk '{printf "%.0f", $1 / 1024}'
}
echo
echo "peak memory (MB) on a patch of 10,000,000 empty records ($(stat -c %s "$work/records") bytes)"
printf '%-34s %10s' "" "MB"
[ -z "$baseline" ] || printf ' %10s' "baseline"
echo
for verb in "list" "list --json" "check" "verify" "verify --json" "plan"; do
    # shellcheck disable=SC2086 # the verb's words are split on purpose
    case "$verb" in
    verify* | plan) operands=("$work/records" "$work/game") ;;
    *) operands=("$work/records") ;;
    esac
    printf '%-34s %10s' "$verb" "$(peak "$tool" $verb "${operands[@]}")"
    # shellcheck disable=SC2086
    [ -z "$baseline" ] || printf ' %10s' "$(peak "$baseline" $verb "${operands[@]}")"
    echo
done
