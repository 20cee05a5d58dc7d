#!/usr/bin/env bash
# Wall time of the automatic run in the fast profile on one simulated module and on four at once,
# every module with --sim-realtime (its modelled time passes on the wall clock too, as on a real
# adapter), and the host CPU the runs used. Usage: scripts/gang_bench.sh [path/to/telvir-prog]
set -euo pipefail
prog=$(realpath "${1:-"$(dirname "$0")/../build/cli/telvir-prog"}")
[ -x "$prog" ] || { echo "no telvir-prog at $prog: build it first (scripts/build.sh)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
measure() {  # prints "wall user+sys" of the command
    /usr/bin/time -f "%e %U %S" "$@" >/dev/null 2>time.txt || true
    tail -1 time.txt | awk '{ printf "%s %.3f", $1, $2 + $3 }'
}
read -r one cpu1 <<<"$(measure "$prog" --simulate --sim-realtime --sim-state one.txt --profile fast -q auto)"
read -r four cpu4 <<<"$(measure "$prog" --simulate --sim-realtime --sim-state a.txt --sim-state b.txt \
    --sim-state c.txt --sim-state d.txt --profile fast -q auto)"
modelled=$("$prog" --simulate --sim-state m.txt --profile fast --json auto | sed -n 's/.*"modelledSeconds":\([0-9.]*\).*/\1/p')
echo "cores: $(nproc)"
awk -v o="$one" -v f="$four" -v c1="$cpu1" -v c4="$cpu4" -v m="$modelled" 'BEGIN {
    printf "one module:   %.2f s wall, %.3f s host CPU (%.1f %% of the modelled %.3f s)\n", o, c1, 100 * c1 / m, m
    printf "four modules: %.2f s wall, %.3f s host CPU (%.1f %% of 4 x the modelled time)\n", f, c4, 100 * c4 / (4 * m)
    printf "four / one wall time: %.3f\n", f / o }'
