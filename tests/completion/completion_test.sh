#!/usr/bin/env bash
# The bash completion of telvir-prog and telvir-update, typed into a real interactive bash in
# tmux: each case types a line, presses Tab twice and reads the screen.
#   completion_test.sh COMPLETION_FILE PROGRAM_DIR...
set -euo pipefail
completion=$1
shift
path=$(IFS=:; echo "$*")
work=$(mktemp -d)
session=cases
# A private tmux server that stays up for the whole test: killing its last session and starting a
# new one at once races the old server's exit ("server exited unexpectedly").
socket=telvir-completion-$$
tm() { tmux -L "$socket" "$@"; }
trap 'tm kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/dir" "$work/traces"
touch "$work/line2.sqlite" "$work/fw.hex" "$work/dir/inner.hex" "$work/run.vcd" "$work/traces/old.vcd" "$work/traces/notes.txt"

cat >"$work/bashrc" <<RC
PS1='$ '
PATH=$path:\$PATH
bind 'set bell-style none'
bind 'set show-all-if-ambiguous off'
bind 'set completion-query-items 1000'
bind 'set page-completions off'
source '$completion'
cd '$work'
RC

screen() { tm capture-pane -p -t "$session"; }
# The last line of the screen that is not empty.
last_line() { screen | awk 'NF { line = $0 } END { print line }'; }
failures=0
n=0
# check LINE 'PATTERN that must show' ['PATTERN that must not show']: types LINE on a cleared
# screen, presses Tab twice, and waits (at most about 20 s) for the pattern to show.
check() {
  local line=$1 want=$2 unwanted=${3:-} got="" i
  n=$((n + 1))
  # A fresh interactive bash for every case, so no case sees what the one before left.
  local shell="env -i HOME=$work TERM=xterm PATH=/usr/bin:/bin bash --noprofile --rcfile $work/bashrc -i"
  if tm has-session -t "$session" 2>/dev/null; then
    tm respawn-pane -k -t "$session" "$shell"
    tm clear-history -t "$session"
  else
    tm new-session -d -s "$session" -x 200 -y 50 "$shell"
  fi
  for ((i = 0; i < 100; i++)); do [ "$(last_line)" = '$' ] && break; sleep 0.2; done
  tm send-keys -t "$session" -l "$line"
  tm send-keys -t "$session" Tab Tab
  for ((i = 0; i < 100; i++)); do
    got=$(screen)
    grep -qE -- "$want" <<<"$got" && break
    sleep 0.2
  done
  if ! grep -qE -- "$want" <<<"$got"; then
    echo "FAIL: '$line<Tab><Tab>' does not show /$want/:"; echo "$got"; failures=$((failures + 1)); return
  fi
  if [ -n "$unwanted" ] && grep -qE -- "$unwanted" <<<"$got"; then
    echo "FAIL: '$line<Tab><Tab>' shows /$unwanted/:"; echo "$got"; failures=$((failures + 1)); return
  fi
  echo "ok: '$line<Tab><Tab>'"
}

commands='blank-check|erase-all|probe'
check "telvir-prog --profile " 'station +fast|fast +station' "$commands"
check "telvir-prog --port " 'auto' "$commands"
check "telvir-prog --port a" '--port auto ?$'
check "telvir-prog --lpt " '378' "$commands"
check "telvir-prog --sim-echo-us " '^\$ telvir-prog --sim-echo-us *$' "$commands"
check "telvir-prog --sim-fault echo=" 'echo=none +echo=stuck|none +stuck' "$commands"
check "telvir-prog --sim-fault echo=n" 'echo=none ?$'
check "telvir-prog --port ppdev:" 'port ppdev:' "$commands"
check "telvir-prog --sim-fault slow-ed" 'slow-edges=$'
check "telvir-prog --sim-fault no-chip=" 'high +low|no-chip=high' "$commands"
check "telvir-prog read --regions code,e" 'regions code,eeprom$'
check "telvir-prog read --regions " 'config' "$commands"
check "telvir-prog journal list --result " 'wrong-connection' "$commands"
check "telvir-prog config write --mode " '0 +1 +2' "$commands"
check "telvir-prog --journal line1.sqlite journal import l" 'import line2.sqlite ?$'
check "telvir-prog program --image d" 'image dir/'
check "telvir-prog program --image dir/" 'image dir/inner.hex ?$'
check "telvir-prog --sim" 'simulate' 'blank-check'
# A placeholder with an extension (FILE.vcd): files with it, and folders to reach them.
check "telvir-prog --trace " 'dir/ +run\.vcd|run\.vcd +dir/' "$commands|fw\.hex|line2"
check "telvir-prog --trace traces/" 'trace traces/old\.vcd ?$' 'notes'
check "telvir-prog --sim-silicon row" 'sim-silicon row-erase=$' "$commands"
check "telvir-prog --simulate " "$commands"
check "telvir-prog journal " 'export' 'blank-check'
check "telvir-update --po" '--port ?$'
check "telvir-update --port " 'ppdev' 'telvir-update --port --'
check "telvir-update --ini f" '--ini fw.hex'
check "telvir-update --sim-fault echo=" 'none +stuck|stuck +none|echo=stuck'
check "telvir-update --sim-fault erase-" '--sim-fault erase-fails( |$)'
check "telvir-update --sim-silicon row" 'sim-silicon row-erase=$'
check "telvir-update --sim-silicon row-erase=c" 'row-erase=clock-high( |$)'
[ "$failures" -eq 0 ] || { echo "$failures of $n completion cases failed"; exit 1; }
echo "all $n completion cases passed"
