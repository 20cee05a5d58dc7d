# Sourced by the scripts that drive the station window under a real window manager (openbox) on a
# private Xvfb display. After sourcing: `window_session_on_xvfb VAR "$0" "$@"` (re-runs the
# caller under xvfb-run once, VAR marking the second run), then `window_session_start` (a work
# folder $work, removed at exit with every process started here; openbox managing the screen),
# `window_session_launch LOG CMD...` (a process in $work that is ended at exit) and
# `window_session_wait_question` (sets $question_wid, or returns 1 after 30 s).

window_session_on_xvfb() {
  local mark=$1
  shift
  if [ -z "${!mark:-}" ]; then
    export "$mark=1"
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
  fi
}

window_session_pids=()
window_session_cleanup() {
  local p
  for p in "${window_session_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

window_session_start() {
  work=$(mktemp -d)
  trap window_session_cleanup EXIT
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  window_session_pids+=($!)
  local _
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}

# Starts CMD in $work with stdout and stderr in LOG, as a user's session would: no offscreen Qt
# platform, its own runtime folder (the window's lock lives there).
window_session_launch() {
  local log=$1
  shift
  (cd "$work" && exec env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work" "$@") >"$log" 2>&1 &
  window_session_pids+=($!)
}

# The connection question "Предупреждение" once it is shown.
window_session_wait_question() {
  local _
  question_wid=""
  for _ in $(seq 300); do
    question_wid=$(xdotool search --onlyvisible --name '^Предупреждение$' 2>/dev/null | head -1 || true)
    [ -n "$question_wid" ] && return 0
    sleep 0.1
  done
  return 1
}
