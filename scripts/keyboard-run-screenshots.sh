#!/usr/bin/env bash
# A keyboard-only run of the station window under a window manager (openbox on Xvfb), with a
# screenshot at each stage: the connection question answered with Return on "Да", "ПУСК" pressed
# with Return, the run to OK, and the focus frame on "ПУСК" after it (then Tab to "СТОП").
# Usage: scripts/keyboard-run-screenshots.sh [OUTDIR]   (default docs/screenshots; needs a build)
# Tools: xvfb-run, openbox, xdotool, xprop (x11-utils) and import (imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")
exe=$(realpath build/app/telvir-update)
prog=$(realpath build/cli/telvir-prog)
for tool in xvfb-run openbox xdotool xprop import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb openbox xdotool x11-utils imagemagick)" >&2; exit 1; }
done
# shellcheck source=scripts/window-session.sh
source scripts/window-session.sh
window_session_on_xvfb KEYBOARD_RUN_ON_XVFB "$0" "$out"
mkdir -p "$out"
window_session_start
shot() { sleep 0.7; import -window root "$out/$1"; echo "$out/$1"; }

# The journal tells when the run has ended, without looking at the screen.
printf '[Journal]\nPath=%s/journal.sqlite\n' "$work" >"$work/telvir-update.ini"
window_session_launch "$work/window.log" env LANG=C.UTF-8 "$exe" --simulate \
  --ini "$work/telvir-update.ini" --sim-state "$work/module.txt"
window_session_wait_question || { cat "$work/window.log" >&2; echo "the connection question did not appear" >&2; exit 1; }
shot keyboard-1-question.png
# "Да" has the focus: Return answers it.
xdotool key --clearmodifiers Return
sleep 1
shot keyboard-2-start-focused.png
# "ПУСК" has the focus: Return starts the run.
xdotool key --clearmodifiers Return
for _ in $(seq 600); do
  "$prog" journal list --journal "$work/journal.sqlite" 2>/dev/null | grep -q ' auto .*OK' && break
  sleep 0.2
done
shot keyboard-3-run-ok.png
xdotool key --clearmodifiers Tab
shot keyboard-4-tab-to-stop.png
