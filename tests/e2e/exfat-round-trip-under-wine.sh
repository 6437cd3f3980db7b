#!/usr/bin/env bash
# The round trip of a patch maker and a user on an exFAT card with the Windows executables under
# wine: on a sample set that the Linux patchtool makes on the card, patchtool.exe builds the patch,
# makes it once more by diff and backs the set up; the patch runs in the set's folder; patchtool.exe
# verifies and restores. Then the card is taken out and put back (its files numbered anew), and the
# run, verify and restore are made once more. Every step is held byte for byte to the sample's own
# sets, and nothing else may be left on the card.
#
# The card is an exFAT image mounted through FUSE over a loop device, which takes root. Where the
# machine cannot mount it, this says why on a line "skipped: ..." and ends with status 0, having
# checked nothing.
#
#   tests/e2e/exfat-round-trip-under-wine.sh [Linux build folder] [Windows build folder]
#
# The folders default to build/native and build/windows. Run outside scripts/wine-session.sh, it
# runs itself inside it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ -z "${WINEPREFIX:-}" ]; then
    exec "$root/scripts/wine-session.sh" bash "$0" "$@"
fi
native="$(cd "${1:-$root/build/native}" && pwd)/bin"
windows="$(cd "${2:-$root/build/windows}" && pwd)/bin"
start=$SECONDS

fail() {
    echo "exFAT round trip under wine: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $*"
    exit 0
}

for program in "$native/patchtool" "$windows/patchtool.exe" "$windows/patcher.exe"; do
    [ -f "$program" ] || fail "no $program: build the Linux and the Windows preset first"
done
[ "$(id -u)" -eq 0 ] || skip "mounting exFAT through FUSE takes root here"
if [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ]; then
    skip "no /dev/fuse on this machine, so no exFAT volume can be mounted"
fi
for program in losetup mkfs.exfat mount.exfat-fuse mountpoint wine; do
    command -v "$program" >/dev/null || skip "$program is not installed"
done

work="$(mktemp -d)"
card="$work/card"
loop=""
unmount_card() {
    if mountpoint -q "$card"; then
        umount "$card"
    fi
    if [ -n "$loop" ]; then
        losetup -d "$loop"
        loop=""
    fi
}
# Whatever happens, the card is unmounted and its loop device let go before the scratch folder goes.
trap 'unmount_card; rm -rf "$work"' EXIT
# exfat-fuse run by root mounts block devices only.
mount_card() {
    loop="$(losetup --find --show "$work/card.img" 2>"$work/mount.err")" || return 1
    mount.exfat-fuse "$loop" "$card" >"$work/mount.err" 2>&1
}

mkdir "$card"
truncate -s 64M "$work/card.img"
mkfs.exfat "$work/card.img" >/dev/null 2>&1 || fail "mkfs.exfat failed"
mount_card || skip "the exFAT image cannot be mounted here: $(tr '\n' ' ' <"$work/mount.err")"

# Linux line ends of a Windows program's output.
unix_lines() { tr -d '\r' <"$1"; }

# patchtool.exe in the card's root, given paths relative to it; a failure or any word on standard
# error stops the trip, except for a restore, which may note that the set is not the one it was.
tool() {
    local status=0
    (cd "$card" && wine "$windows/patchtool.exe" "$@" </dev/null >"$work/out" 2>"$work/err") || status=$?
    [ "$status" -eq 0 ] || fail "patchtool.exe $* exited with $status: $(unix_lines "$work/err")"
    if [ "$1" = restore ]; then
        ! grep -q -i warning "$work/err" || fail "patchtool.exe $*: $(unix_lines "$work/err")"
    else
        [ ! -s "$work/err" ] || fail "patchtool.exe $* wrote to standard error: $(unix_lines "$work/err")"
    fi
}

# The archive files in folder $2 hold the bytes of those in $1, and res holds no other file.
same_archive() {
    local file
    for file in DATA0.RKV DATA1.RKV; do
        cmp "$1/$file" "$2/$file" || fail "$3: $2/$file is not as it should be"
    done
    [ "$(ls -A "$1/res")" = "$(ls -A "$2/res")" ] ||
        fail "$3: res holds $(ls -A "$2/res" | tr '\n' ' ')where $(ls -A "$1/res" | tr '\n' ' ')is expected"
    for file in "$1"/res/*; do
        cmp "$file" "$2/res/${file##*/}" || fail "$3: $2/res/${file##*/} is not as it should be"
    done
}

# Nothing but what the trip made, no temporary and no claim of a name, in the card's root and in the
# set's folder.
nothing_left() {
    [ "$(ls -A "$card" | tr '\n' ' ')" = "diffed.exe patch.exe set set.ptb " ] ||
        fail "$1: the card holds $(ls -A "$card" | tr '\n' ' ')"
    [ "$(ls -A "$card/set" | tr '\n' ' ')" = "$set_listing" ] ||
        fail "$1: the set's folder holds $(ls -A "$card/set" | tr '\n' ' ')"
}

"$native/patchtool" sample "$card/set" >/dev/null
set_listing="$(ls -A "$card/set" | tr '\n' ' ')"
# The sample's sets, off the card, for every comparison.
mkdir "$work/original"
cp -r "$card/set/DATA0.RKV" "$card/set/DATA1.RKV" "$card/set/res" "$work/original/"
cp -r "$card/set/modified" "$work/modified"

tool build -o patch.exe --list set/payloads/list.txt
tool diff set set/modified -o diffed.exe
tool backup patch.exe set -o set.ptb
nothing_left "after build, diff and backup"

# The built patch carries the sample's payloads in the list's order; its run makes the modified
# set. The diff's patch carries the same payloads in another order, so verify is its judge.
expected_run="$(printf 'Processing patch %s\nDone\n' 3 7 4 1207 1208)
Success!
Press Any Key..."
patch_and_restore() {
    # The patcher waits for a key at its end: end of input ends the wait.
    (cd "$card/set" && wine "$card/patch.exe" </dev/null >"$work/run" 2>&1) || fail "$1: the patch did not run"
    [ "$(unix_lines "$work/run")" = "$expected_run" ] || fail "$1: the run said: $(unix_lines "$work/run")"
    same_archive "$work/modified" "$card/set" "$1, after the run"
    tool verify patch.exe set
    tool verify diffed.exe set
    tool restore set.ptb set
    same_archive "$work/original" "$card/set" "$1, after the restore"
    nothing_left "$1"
}

patch_and_restore "first"
unmount_card
mount_card || fail "the card cannot be mounted again: $(tr '\n' ' ' <"$work/mount.err")"
patch_and_restore "after the remount"

echo "exFAT round trip under wine: patched, verified and restored, before and after a remount," \
    "byte for byte ($((SECONDS - start)) s)"
