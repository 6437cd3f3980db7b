#!/usr/bin/env bash
# Shows the patcher at work on a built-in sample: makes a sample archive set and a patch, runs the
# patch in the archive's folder, and shows what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target patcher patchbuilder samplearchive >/dev/null

bin=build/native/bin
rm -rf sample
"$bin/samplearchive" create sample/game
"$bin/samplearchive" describe sample/game >sample/before.txt

# Entry 3 keeps its slot (in place), 7 grows and 4 is packed (both move to the end of DATA1.RKV),
# 1207 and 1208 are the loose files res\D00000.bin and res\D00001.bin.
"$bin/patchbuilder" "$bin/patcher" sample/game/patch \
    3=sample/game/payloads/3.bin 7=sample/game/payloads/7.bin 4=sample/game/payloads/4.bin \
    1207=sample/game/payloads/1207.bin 1208=sample/game/payloads/1208.bin

echo "== running the patch in sample/game"
(cd sample/game && echo | ./patch)
echo
"$bin/samplearchive" describe sample/game >sample/after.txt

echo "== what changed"
diff -u sample/before.txt sample/after.txt || true
