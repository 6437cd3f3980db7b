#!/usr/bin/env bash
# scripts/wine-start-test.sh against a stand-in for wine: a program that ran and failed is started
# once and its status kept; one that wine failed to start (no output, a failure status) is started
# once more, and counts by its second start; one that never writes anything fails, even with
# status 0.
set -euo pipefail
starter="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-start-test.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in counts its starts and behaves as $BEHAVIOUR says.
cat >"$work/emulator" <<'STANDIN'
#!/usr/bin/env bash
starts=$(($(cat "$STARTS" 2>/dev/null || echo 0) + 1))
echo "$starts" >"$STARTS"
case "$BEHAVIOUR" in
ran-and-failed) echo "[  FAILED  ] Case.Name"; exit 1 ;;
ran-and-passed) echo "[       OK ] Case.Name"; exit 0 ;;
unstarted-once) [ "$starts" -gt 1 ] || { echo "wine: cannot start" >&2; exit 1; }; echo "[       OK ] Case.Name" ;;
never-started) echo "wine: cannot start" >&2; exit 134 ;;
silent) exit 0 ;;
esac
STANDIN
chmod +x "$work/emulator"

failures=0
expect() { # behaviour, status wanted, starts wanted
    rm -f "$work/starts"
    local status=0
    BEHAVIOUR=$1 STARTS="$work/starts" "$starter" "$work/emulator" test.exe --gtest_filter=Case.Name \
        >"$work/out" 2>"$work/err" || status=$?
    local starts
    starts=$(cat "$work/starts")
    if [ "$status" -ne "$2" ] || [ "$starts" -ne "$3" ]; then
        echo "$1: status $status after $starts starts, wanted status $2 after $3" >&2
        cat "$work/out" "$work/err" >&2
        failures=$((failures + 1))
    fi
}
expect ran-and-failed 1 1
expect ran-and-passed 0 1
expect unstarted-once 0 2
expect never-started 134 2
expect silent 1 2
exit "$failures"
