#!/usr/bin/env bash
# patchtool's read-only verbs against reading their input once. Makes a patch of about 2.4 GiB
# (25 payloads of 100 MiB) and, by running it on the sample archive, an archive of about 2.6 GB;
# times list, check, verify and describe on them (warm cache, best of --runs) beside
# `cat FILE > /dev/null`; times plan and backup of a patch that writes one payload of 1 GiB over
# an entry's bytes, with checksums and without, beside a copy of the data file, and counts the
# bytes each reads of the patch and of the data file (strace); times list, check, verify and plan
# of 10 million small records (16 bytes, every entry written again and again), once where each
# repeat keeps the entry's length and once where it changes it, beside `cat` of the patch and of
# the text list and verify print, and verify of them against a set whose entries are 16 bytes long,
# so that every record is compared with the data file; then prints the peak memory of list, check,
# verify and plan on a patch of 10 million empty records (a table of 160 MB).
#   bench/read-speed.sh [--runs N] [--baseline PATCHTOOL] [--keep DIR]
# --baseline times another patchtool beside this build's. The files go into a fresh folder in the
# temporary folder (about 10 GB), removed at the end unless --keep names the folder to use.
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
if [ ! -f "$work/big-in-place-plain" ] || [ ! -f "$work/big/DATA1.RKV" ]; then
    # A set whose entry 0 holds 1 GiB, and patches that write another 1 GiB over those bytes.
    rm -rf "$work/big"
    "$tool" sample "$work/big" >/dev/null
    head -c $((1 << 30)) /dev/urandom >"$work/payload.bin"
    "$tool" build -o "$work/big/grow" "0=$work/payload.bin" >/dev/null
    (cd "$work/big" && ./grow </dev/null >/dev/null)
    rm -f "$work/big/grow"
    head -c $((1 << 30)) /dev/urandom >"$work/payload.bin"
    "$tool" build -o "$work/big-in-place" "0=$work/payload.bin" >/dev/null
    "$tool" build --no-checksums -o "$work/big-in-place-plain" "0=$work/payload.bin" >/dev/null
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
if [ ! -f "$work/small/DATA1.RKV" ]; then
    # The sample with every entry 16 bytes long, the bytes every record of "repeats" carries.
    rm -rf "$work/small"
    "$tool" sample "$work/small" >/dev/null
    python3 - "$PWD/build/native/bin/patcher" "$work/small/shrink" <<'EOF'
import struct, sys
head = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    out.write(head)
    out.write(bytes(range(48)))
    out.write(b"".join(struct.pack("<IIII", i, 0, len(head), 16) for i in range(1207)))
    out.write(struct.pack("<IIII", 1, 0, len(head) + 48, 1207) + b"PATCHDAT")
EOF
    chmod +x "$work/small/shrink"
    (cd "$work/small" && ./shrink </dev/null >/dev/null)
    rm -f "$work/small/shrink"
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

# What one run of a tool reads of the patch and of the data file, as multiples of the payload's
# 1 GiB: the bytes its reads returned, as strace shows them with each descriptor's path.
read_multiples() {
    local binary="$1" patch="$2"
    shift 2
    strace -f -qq -y -e trace=read,pread64,readv,preadv -o "$work/reads.log" "$binary" "$@" >/dev/null 2>&1 || true
    awk -v patch="$patch" -v data="$work/big/DATA1.RKV" '
        /^([0-9]+ +)?[a-z0-9]+\([0-9]+</ {
            path = $0; sub(/^([0-9]+ +)?[a-z0-9]+\([0-9]+</, "", path); sub(/>.*/, "", path)
            n = $0; sub(/.*\) = /, "", n)
            if (n + 0 > 0) { bytes[path] += n }
        }
        END { printf "%8.2fx %8.2fx", bytes[patch] / 2^30, bytes[data] / 2^30 }' "$work/reads.log"
    rm -f "$work/reads.log" "$work/backup.ptb"
}
echo
echo "one payload of 1 GiB written over entry 0's bytes; the data file is $(stat -c %s "$work/big/DATA1.RKV") bytes"
echo "(reads: the bytes read of the patch and of DATA1.RKV, in GiB, this build's then the baseline's)"
printf '%-34s %10s\n' "cat DATA1.RKV > /dev/null" "$(best sh -c "cat '$work/big/DATA1.RKV' >/dev/null")"
printf '%-34s %10s\n' "cp DATA1.RKV (a copy of it)" \
    "$(best sh -c "cp '$work/big/DATA1.RKV' '$work/copy' && rm -f '$work/copy'")"
for patch in big-in-place big-in-place-plain; do
    for verb in plan backup; do
        if [ "$verb" = plan ]; then
            arguments=(plan "$work/$patch" "$work/big")
        else
            arguments=(backup -o "$work/backup.ptb" "$work/$patch" "$work/big")
        fi
        for binary in "$tool" $baseline; do
            printf '%-34s %10s' "$verb $patch$([ "$binary" = "$tool" ] || echo ' (baseline)')" \
                "$(best sh -c "$(printf '%q ' "$binary" "${arguments[@]}"); rm -f '$work/backup.ptb'")"
            if command -v strace >/dev/null; then
                printf '   reads %s' "$(read_multiples "$binary" "$work/$patch" "${arguments[@]}")"
            fi
            echo
        done
    done
done

echo
echo "10,000,000 records of 16 bytes ($(stat -c %s "$work/repeats") bytes)"
printf '%-34s %10s\n' "cat repeats > /dev/null" "$(best sh -c "cat '$work/repeats' >/dev/null")"
for patch in repeats changes; do
    row "list $patch" list "$work/$patch"
    row "check $patch" check "$work/$patch"
    row "verify $patch game" verify "$work/$patch" "$work/game"
    row "plan $patch game" plan "$work/$patch" "$work/game"
done
# Every record's 16 bytes compared with its entry's 16 bytes in the data file.
row "verify repeats small" verify "$work/repeats" "$work/small"
# The least that printing the same text takes: writing it from memory (here from the page cache).
"$tool" list "$work/repeats" >"$work/list.txt" || true
"$tool" verify "$work/repeats" "$work/game" >"$work/verify.txt" || true
printf '%-34s %10s\n' "cat list's text ($(($(stat -c %s "$work/list.txt") >> 20)) MiB)" \
    "$(best sh -c "cat '$work/list.txt' >/dev/null")"
printf '%-34s %10s\n' "cat verify's text ($(($(stat -c %s "$work/verify.txt") >> 20)) MiB)" \
    "$(best sh -c "cat '$work/verify.txt' >/dev/null")"
rm -f "$work/list.txt" "$work/verify.txt"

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
