#!/usr/bin/env bash
# Shows the patcher at work on a built-in sample: patchtool makes a sample archive set and a patch
# for it, lists what the patch carries, runs the patch in the archive's folder, and shows that the
# archive now reads like the sample's modified copy.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target patcher patchtool >/dev/null

bin=build/native/bin
rm -rf sample
echo "== patchtool sample sample/game"
"$bin/patchtool" sample sample/game

# Entry 3 keeps its slot (in place), 7 grows and 4 is packed (both move to the end of DATA1.RKV),
# 1207 and 1208 are the loose files res\D00000.bin and res\D00001.bin.
echo
echo "== patchtool build (the patcher beside patchtool, the payloads of the sample's list)"
"$bin/patchtool" build -o sample/game/patch --list sample/game/payloads/list.txt

echo
echo "== patchtool list sample/game/patch"
"$bin/patchtool" list sample/game/patch

echo
echo "== running the patch in sample/game"
(cd sample/game && echo | ./patch)
echo

echo
echo "== the patched archive against the sample's modified copy"
for file in DATA0.RKV DATA1.RKV res/D00000.bin res/D00001.bin res/D00002.bin; do
    if cmp -s "sample/game/$file" "sample/game/modified/$file"; then
        echo "$file: as in modified"
    else
        echo "$file: differs from modified"
        exit 1
    fi
done
