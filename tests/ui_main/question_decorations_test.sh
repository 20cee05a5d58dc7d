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
# shellcheck source=scripts/window-session.sh
source "$(dirname "$0")/../../scripts/window-session.sh"
window_session_on_xvfb QUESTION_TEST_ON_XVFB "$0" "$@"

fail() { echo "FAIL: $*"; exit 1; }
window_session_start
window_session_launch "$work/window.log" "$exe" --simulate
window_session_wait_question || { cat "$work/window.log"; fail "the connection question did not appear"; }
wid=$question_wid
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
