#!/usr/bin/env bash
# Redraws docs/screenshots/journal_report.png: a week of automatic runs on the simulated module
# recorded in a journal, the report page of it rendered by headless Chromium. Needs the Debian
# packages chromium and sqlite3 (only here, so deps.sh does not install them). The runs are made
# now; their dates are then moved back over seven days with sqlite3 so that the chart has days.
#   scripts/journal_report_screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prog=$root/${1:-build}/cli/telvir-prog
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
n=0
for day in 6 5 4 3 2 1 0; do
  for k in 1 2 3 4 5; do
    n=$((n + 1)); fault=""
    case $(( (n * 7 + day) % 9 )) in 0) fault="--sim-fault leaky-bits=0:01" ;; esac
    [ $n = 17 ] && fault="--sim-fault stuck-bits=0:01"
    "$prog" --simulate --sim-state m$n.txt -q serial set $((4000 + n)) >/dev/null
    "$prog" --simulate --sim-state m$n.txt $fault --journal j.sqlite -q auto >/dev/null || true
  done
done
"$prog" --simulate --journal j.sqlite -q auto --stop-after-step 4 >/dev/null || true  # exits 5
"$prog" --simulate --sim-fault id0=1234 --journal j.sqlite -q auto >/dev/null || true
# A run killed in the middle: its row stays "interrupted".
"$prog" --simulate --sim-realtime --journal j.sqlite -q auto >/dev/null & pid=$!
sleep 1.5; kill -9 $pid; wait $pid 2>/dev/null || true
sqlite3 j.sqlite "
  UPDATE runs SET started_utc = strftime('%Y-%m-%dT%H:%M:%fZ', started_utc, '-' || ((35 - id) / 5) || ' days', '+' || (5 + (id % 5) * 2) || ' hours'),
                  ended_utc = strftime('%Y-%m-%dT%H:%M:%fZ', ended_utc, '-' || ((35 - id) / 5) || ' days', '+' || (5 + (id % 5) * 2) || ' hours')
   WHERE id <= 35;
  UPDATE runs SET started_utc = strftime('%Y-%m-%dT%H:%M:%fZ', started_utc, '-1 days', '+' || (id - 30) || ' hours'),
                  ended_utc = CASE WHEN ended_utc IS NULL THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%fZ', ended_utc, '-1 days', '+' || (id - 30) || ' hours') END
   WHERE id > 36;"
# The report gives local times beside UTC: drawn for a station in Moscow.
TZ=Europe/Moscow "$prog" --journal j.sqlite journal report --html report.html
chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --window-size=1040,1180 \
  --screenshot="$root/docs/screenshots/journal_report.png" "file://$work/report.html" 2>/dev/null
echo "docs/screenshots/journal_report.png redrawn"
