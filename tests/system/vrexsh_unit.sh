#!/usr/bin/env bash
# vrexsh on a real simulated unit, opened with "sim/unit shell": scripts, the prompt in a
# terminal, the engine's idle time-out, and the daemon going away.
set -uo pipefail
src=${QOMD_SOURCE_DIR:?}
export QOMD_BUILD_DIR=${QOMD_BUILD_DIR:-$src/build}
# The unit and the shells on the engine's fast clock: the idle time-out and the pause before
# each reconnection are session times that follow it.
export QOMD_TIME_SCALE=0.1
unit=$(mktemp -d /tmp/unit-sh.XXXXXX)
tm="tmux -L vrexsh-sys-$$ -f /dev/null"
trap '$tm kill-server 2>/dev/null; "$src/sim/unit" down "$unit" >/dev/null; rm -rf "$unit"' EXIT
passed=0; failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
contains() { grep -qF -- "$2" <<<"$1"; }
matches() { grep -qE -- "$2" <<<"$1"; }
screen() { $tm capture-pane -p -t 0 2>/dev/null; }
wait_screen() {  # wait_screen TEXT [SECONDS]
  local i
  for i in $(seq 1 $((${2:-15} * 10))); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "screen without '$1':"; screen; return 1
}

"$src/sim/unit" up "$unit" >/dev/null || { echo "0 passed, 1 failed"; exit 1; }

printf 'cli-ver\nhelp\nls\n' > "$unit/ok.cli"
out=$("$src/sim/unit" shell "$unit" -l -s "$unit/ok.cli"); rc=$?
check "script exits 0" [ "$rc" = 0 ]
check "cli-ver" contains "$out" $'1: cli-ver\n2.13.7'
check "help listing" matches "$out" "^cli-ver +cli version$"

printf 'cli-ver\nset no-such-parameter 1\ncli-ver\n' > "$unit/bad.cli"
out=$("$src/sim/unit" shell "$unit" -l -s "$unit/bad.cli"); rc=$?
check "failing script exits 1" [ "$rc" = 1 ]
check "stops at the failing line" [ "$(grep -c '^2.13.7$' <<<"$out")" = 1 ]

# In a terminal: the prompt, "?" after a command shows its options with their help, Tab
# completes command words from the engine's commands. The terminal is tall enough for the
# whole debug listing.
$tm new-session -d -x 80 -y 100 sh -c "'$src/sim/unit' shell '$unit'; echo \"[exit \$?]\"; sleep 600"
check "prompt" wait_screen ">"
$tm send-keys -t 0 -l "cli-ver"; $tm send-keys -t 0 Enter
check "typed command" wait_screen $'>cli-ver\n2.13.7'
$tm send-keys -t 0 -l "debug "; $tm send-keys -t 0 -l "?"
check "command help on ?" wait_screen "show-timers          - show timers info"
check "whole listing on ?" wait_screen "sec-log              - add record to security log"
# A listing longer than the pager's first read leaves the pager at its end; else the
# prompt is back under the listing.
for _ in $(seq 1 150); do
  last=$(screen | grep -v '^$' | tail -1)
  if [ "$last" = "(END)" ]; then $tm send-keys -t 0 q; break; fi
  case "$last" in '>debug'*) break ;; esac
  sleep 0.1
done
$tm send-keys -t 0 C-u; $tm send-keys -t 0 -l "show-cur"; $tm send-keys -t 0 Tab; $tm send-keys -t 0 -l "#"
check "command word completed" wait_screen ">show-cur-timings #"
$tm kill-server 2>/dev/null

# The engine's environment holds TMOUT, read by the shell through the engine: the management
# protocols' "communication-inactivity-timeout" in minutes, written there by its set hook.
# One idle minute (six seconds on this clock) ends the session.
printf 'cd /management/mng-protocols\nset communication-inactivity-timeout 1\n' > "$unit/tmout.cli"
check "inactivity time-out set" "$src/sim/unit" shell "$unit" -l -s "$unit/tmout.cli" >/dev/null
$tm new-session -d -x 80 -y 24 sh -c "'$src/sim/unit' shell '$unit'; echo \"[exit \$?]\"; sleep 600"
check "prompt again" wait_screen ">"
check "idle time-out" wait_screen "disconnecting due to inactivity - good bye" 90
$tm kill-server 2>/dev/null

# The daemon goes away: one notice, the built-ins keep working.
"$src/sim/unit" down "$unit" >/dev/null
out=$(printf 'cli-ver\n' | "$src/sim/unit" shell "$unit" -l 2>&1)
check "please wait once" [ "$(grep -c 'Please wait for application to initialize...' <<<"$out")" = 1 ]
check "built-in without daemon" contains "$out" "2.13.7"
check "says the unit is not up" contains "$out" "sim/unit: the unit $unit is not up"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
