#!/usr/bin/env bash
# Shows the patcher at work on a built-in sample: patchtool makes a sample archive set, a patch
# from the difference between the sample and its modified copy (and the same patch from the
# payload files), lists what the patch carries, the patch runs in the archive's folder, and
# patchtool describes the archive before and after.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target patcher patchtool >/dev/null

bin=build/native/bin
rm -rf sample
echo "== patchtool sample sample/game"
"$bin/patchtool" sample sample/game
"$bin/patchtool" describe sample/game >sample/before.txt

# Entry 3 keeps its slot (in place), 7 grows and 4 is packed (both move to the end of DATA1.RKV),
# 1207 and 1208 are the loose files res\D00000.bin and res\D00001.bin.
echo
echo "== patchtool diff: the patch that turns sample/game into sample/game/modified"
"$bin/patchtool" diff sample/game sample/game/modified -o sample/game/patch
echo
echo "== patchtool build: a patch of the same payloads, from the sample's list of payload files"
"$bin/patchtool" build -o sample/patch-from-list --list sample/game/payloads/list.txt

echo
echo "== patchtool list sample/game/patch"
"$bin/patchtool" list sample/game/patch

echo
echo "== running the patch in sample/game"
(cd sample/game && echo | ./patch)
echo

echo
echo "== what changed: patchtool describe sample/game, before and after"
"$bin/patchtool" describe sample/game >sample/after.txt
diff -u sample/before.txt sample/after.txt || true
