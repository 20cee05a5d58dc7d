#!/usr/bin/env bash
# The automatic run with the built-in image on the default simulated adapter, in the station's
# profile and in the fast one: modelled time (deterministic, not the host's), ticks, violations,
# result, the adapter's limit for the run (limitSeconds), and the ratios fast/station and
# fast/limit. Usage: scripts/fast_profile_bench.sh [path/to/telvir-prog]
set -euo pipefail
prog=$(realpath "${1:-"$(dirname "$0")/../build/cli/telvir-prog"}")
[ -x "$prog" ] || { echo "no telvir-prog at $prog: build it first (scripts/build.sh)" >&2; exit 2; }
command -v jq >/dev/null || { echo "fast_profile_bench.sh needs jq (apt-get install jq)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"   # no settings file of the caller's folder
declare -A secs
for profile in station fast; do
    # exit code 1 (X) is a result to report, not a failure of the script
    out=$("$prog" --simulate --json --stats --sim-state "$profile.txt" --profile "$profile" auto || true)
    secs[$profile]=$(jq -r '.stats.modelledSeconds' <<<"$out")
    limit=$(jq -r '.stats.limitSeconds' <<<"$out")
    jq -r --arg p "$profile" '"\($p): result \(.result), modelled \(.stats.modelledSeconds) s, ticks \(.stats.ticks), " +
        "port accesses \(.stats.portReads + .stats.portWrites), timing violations \(.stats.timingViolations), " +
        "profile run \(.stats.profile)"' <<<"$out"
done
cmp -s station.txt fast.txt && echo "chip state after the run: identical" || echo "chip state after the run: DIFFERENT"
awk -v s="${secs[station]}" -v f="${secs[fast]}" -v l="$limit" 'BEGIN {
    printf "%-8s %-8s %-8s %-14s %-12s\n", "station", "fast", "limit", "fast/station", "fast/limit"
    printf "%-8.3f %-8.3f %-8.3f %-14.4f %-12.3f\n", s, f, l, f / s, f / l }'
out=$("$prog" --simulate --json --stats --sim-fault leaky-bits=0:01 --profile fast auto) && rc=0 || rc=$?
echo "fast with --sim-fault leaky-bits=0:01: result $(jq -r .result <<<"$out"), exit $rc"
# A module that holds other code, and an erase that does not take on it.
head -c 32768 /dev/zero >zeros.bin
"$prog" --simulate -q --sim-state old.txt program --image zeros.bin >/dev/null
out=$("$prog" --simulate --json --sim-state old.txt --sim-fault erase-fails --profile fast auto) && rc=0 || rc=$?
echo "fast with --sim-fault erase-fails: result $(jq -r .result <<<"$out"), exit $rc," \
    "$(jq -r '[.log[] | select(startswith("Первое расхождение"))][0]' <<<"$out")"
