#!/usr/bin/env bash
# Measures the line's server journal on this machine and prints the figures for docs/journal.md:
#  1. host time of one automatic run (simulated module, fast profile) without a journal, with the
#     local SQLite journal, and with the local journal plus a PostgreSQL server on this machine
#     (and with that server down), whole-process wall time, median of RUNS runs each, interleaved;
#  2. rows per second one server takes from 8 stations (processes) forwarding at once.
# Starts its own throwaway cluster with PostgreSQL's default durability (fsync on) and removes it.
# Needs a build (BUILD=build by default) with bench/ built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
prog=$(realpath "$build/cli/telvir-prog")
forward_bench=$(realpath "$build/bench/journal_forward_bench")
runs=${RUNS:-30}
rows=${ROWS:-500}

work=$(mktemp -d /tmp/telvir-journal-bench.XXXXXX)
pathfile=$work/cluster.path
scripts/pg_test_cluster.sh start "$pathfile"
root=$PWD
trap '"$root"/scripts/pg_test_cluster.sh stop "$pathfile"; rm -rf "$work"' EXIT
dir=$(cat "$pathfile")
export PGPASSFILE=$work/pgpass
cp "$dir/admin.pgpass" "$PGPASSFILE"
admin() { psql -q -X -v ON_ERROR_STOP=1 -h "$dir/socket" -U telvir_admin -d "${2:-postgres}" -c "$1" >/dev/null; }
password() { head -c 12 /dev/urandom | base64 | tr -d '/+='; }
role() {  # name, extra clause
  local p; p=$(password)
  admin "CREATE ROLE $1 LOGIN PASSWORD '$p' $2"
  echo "*:*:*:$1:$p" >>"$PGPASSFILE"
}
role bench_owner CREATEROLE
admin "CREATE DATABASE line OWNER bench_owner"
"$prog" --journal-server "host=$dir/socket dbname=line user=bench_owner" journal server-init >/dev/null
for s in $(seq 8); do role "bench$s" "IN ROLE telvir_station"; done
url="host=$dir/socket dbname=line user=bench1"
down="host=$work/nowhere dbname=line user=bench1"
mkdir -p "$work/nowhere"

cd "$work"
declare -A times
modes=(none local server server-down)
run_mode() {
  case "$1" in
    none) "$prog" --simulate --sim-state m.sim --profile fast auto ;;
    local) "$prog" --simulate --sim-state m.sim --profile fast --journal local.sqlite auto ;;
    server) "$prog" --simulate --sim-state m.sim --profile fast --journal server.sqlite --journal-server "$url" auto ;;
    server-down) "$prog" --simulate --sim-state m.sim --profile fast --journal down.sqlite --journal-server "$down" auto ;;
  esac
}
for i in $(seq "$runs"); do
  for m in "${modes[@]}"; do
    t0=$(date +%s%N)
    run_mode "$m" >/dev/null 2>&1 || { echo "run failed: $m" >&2; exit 1; }
    t1=$(date +%s%N)
    times[$m]+="$(( (t1 - t0) / 1000 )) "
  done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
echo "one automatic run, whole process, median of $runs (ms):"
base=$(echo "${times[none]}" | median)
for m in "${modes[@]}"; do
  med=$(echo "${times[$m]}" | median)
  printf '  %-12s %8.1f ms   (+%.1f ms over no journal)\n' "$m" "$(echo "$med / 1000" | bc -l)" \
    "$(echo "($med - $base) / 1000" | bc -l)"
done
echo "server rows: $(psql -X -At -h "$dir/socket" -U telvir_admin -d line -c 'SELECT count(*) FROM telvir.runs')"

echo "rows per second into one server:"
"$forward_bench" "$work/one" 1 "$rows" "host=$dir/socket dbname=line"
"$forward_bench" "$work/eight" 8 "$rows" "host=$dir/socket dbname=line"
