#!/usr/bin/env bash
# The connection question under a real window manager (openbox on Xvfb): the window manager
# draws no frame (Motif hints: no decorations), so there is no minimise, maximise or close
# button and nothing to roll up; the mouse wheel on the question's own title bar leaves it as it
# is. Prints what xprop reads, so the figures in docs/ can be made again.
# Usage: question_decorations_test.sh TELVIR_UPDATE
set -euo pipefail
exe=$(realpath "$1")
for tool in xvfb-run openbox xprop xwininfo xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ -z "${QUESTION_TEST_ON_XVFB:-}" ]; then
  QUESTION_TEST_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

(cd "$work" && exec env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work" "$exe" --simulate) >"$work/window.log" 2>&1 &
pids+=($!)
wid=""
for _ in $(seq 300); do
  wid=$(xdotool search --onlyvisible --name '^Предупреждение$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { cat "$work/window.log"; fail "the connection question did not appear"; }
sleep 1  # the window manager has framed it

hints=$(xprop -id "$wid" _MOTIF_WM_HINTS)
actions=$(xprop -id "$wid" _NET_WM_ALLOWED_ACTIONS)
extents=$(xprop -id "$wid" _NET_FRAME_EXTENTS)
echo "$hints"
echo "$actions"
echo "$extents"

# flags, functions, decorations, ...: the decorations field is given (flag 2) and empty.
read -r flags _ decorations _ < <(echo "$hints" | sed 's/.*= //; s/,//g')
(( (flags & 2) != 0 )) || fail "no decorations hint: $hints"
(( decorations == 0 )) || fail "decorations asked for: $hints"
for action in SHADE MAXIMIZE RESIZE; do
  if echo "$actions" | grep -q "_NET_WM_ACTION_$action"; then fail "the window manager allows $action: $actions"; fi
done
echo "$extents" | grep -q '= 0, 0, 0, 0' || fail "the window manager drew a frame: $extents"

# The mouse wheel over the question's title bar (its top 18 pixels).
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + 60)) $((Y + 8))
for button in 4 4 5 4; do xdotool click "$button"; sleep 0.1; done
sleep 0.5
if xprop -id "$wid" _NET_WM_STATE | grep -q SHADED; then fail "the question rolled up"; fi
xwininfo -id "$wid" | grep -q 'Map State: IsViewable' || fail "the question is no longer shown"
[ "$(xdotool getwindowname "$wid")" = "Предупреждение" ] || fail "window gone"
echo "PASS: no frame, no buttons, no roll-up"
