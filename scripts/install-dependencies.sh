#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
#   install-dependencies.sh native   the Linux build of the programs
#   install-dependencies.sh all      everything the tests of all three builds need (the default)
set -euo pipefail

native=(cmake ninja-build g++ googletest libxxhash-dev nlohmann-json3-dev rapidjson-dev zlib1g-dev)
# man-db and groff-base render the man page for its test. The FUSE file systems (exFAT, FAT) and
# their formatters serve the tests of outputs on memory cards and drives shared with Windows.
# The fuzz build and the format check call clang++-14 and clang-format-14 by name: another clang
# would format differently and could not link with this runtime.
all=("${native[@]}" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 python3
     python3-pefile python3-xxhash clang-format-14 clang-14 libclang-rt-14-dev osslsigncode openssl man-db groff-base
     fuse3 exfat-fuse exfatprogs fusefat dosfstools mount)

case "${1:-all}" in
native) wanted=("${native[@]}") ;;
all) wanted=("${all[@]}") ;;
*) echo "usage: $0 [native|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
