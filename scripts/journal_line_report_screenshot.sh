#!/usr/bin/env bash
# Redraws docs/screenshots/journal_line_report.png: the report of a line's server journal, three
# simulated stations sending their runs to a throwaway PostgreSQL cluster, the page rendered by
# headless Chromium (the Debian package chromium, only here, so deps.sh does not install it). The
# runs are made now; their dates are then moved back over five days on the server.
#   scripts/journal_line_report_screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prog=$root/${1:-build}/cli/telvir-prog
work=$(mktemp -d /tmp/telvir-line-report.XXXXXX)
pathfile=$work/cluster.path
scripts/pg_test_cluster.sh start "$pathfile" -c fsync=off
trap '"$root"/scripts/pg_test_cluster.sh stop "$pathfile"; rm -rf "$work"' EXIT
dir=$(cat "$pathfile")
export PGPASSFILE=$work/pgpass
cp "$dir/admin.pgpass" "$PGPASSFILE"
admin() { psql -q -X -v ON_ERROR_STOP=1 -h "$dir/socket" -U telvir_admin -d "${2:-postgres}" -c "$1" >/dev/null; }
role() {
  local p; p=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
  admin "CREATE ROLE $1 LOGIN PASSWORD '$p' $2"
  echo "*:*:*:$1:$p" >>"$PGPASSFILE"
}
role telvir_owner CREATEROLE
admin "CREATE DATABASE telvir OWNER telvir_owner"
"$prog" --journal-server "host=$dir/socket dbname=telvir user=telvir_owner" journal server-init >/dev/null
for s in 1 2 3; do role "line$s" "IN ROLE telvir_station"; done
role quality "IN ROLE telvir_reader"

cd "$work"
n=0
for s in 1 2 3; do
  for k in $(seq 10); do
    n=$((n + 1)); fault=""
    case $(( (n * 7 + s) % 8 )) in 0) fault="--sim-fault leaky-bits=0:01" ;; esac
    [ "$s" = 3 ] && [ $((k % 3)) = 0 ] && fault="--sim-fault stuck-bits=0:01"
    "$prog" --simulate --sim-state m$n.txt -q serial set $((4000 + n)) >/dev/null
    XDG_STATE_HOME=$work/state$s "$prog" --simulate --sim-state m$n.txt $fault --profile fast \
      --journal-server "host=$dir/socket dbname=telvir user=line$s" --station "line$s" -q auto >/dev/null 2>&1 || true
  done
done
admin "UPDATE telvir.runs SET started_utc = started_utc - ((id % 5) || ' days')::interval + ((id % 7) || ' hours')::interval,
                              ended_utc = ended_utc - ((id % 5) || ' days')::interval + ((id % 7) || ' hours')::interval" telvir
TZ=Europe/Moscow "$prog" --journal-server "host=$dir/socket dbname=telvir user=quality" journal report --html report.html >/dev/null
sed -i "s|($dir/socket/telvir)|(db.line/telvir)|" report.html
chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --window-size=1040,1400 \
  --screenshot="$root/docs/screenshots/journal_line_report.png" "file://$work/report.html" 2>/dev/null
echo "docs/screenshots/journal_line_report.png redrawn"
