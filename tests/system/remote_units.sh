#!/usr/bin/env bash
# A unit's engine reached over TCP through its remote engine daemon: "vrexsh -r" reads and
# sets the unit's parameters; a peer that is not a unit of the shelf is refused; a unit whose
# engine is down answers nothing.
set -euo pipefail
src=${QOMD_SOURCE_DIR:?}; build=${QOMD_BUILD_DIR:?}
b=$(mktemp -d /tmp/unit-rm.XXXXXX)
# The unit, its daemon and the shell that reaches it share a network of their own, as the
# units of a shelf do (sim/unit starts the unit on the network its sim/backplane names).
net=$b.net
trap '"$src/sim/unit" down "$b" >/dev/null; umount "$net" 2>/dev/null; rm -rf "$b" "$net"' EXIT
: > "$net"
unshare --net="$net" ip link set lo up
mkdir -p "$b/sim"
echo "$net" > "$b/sim/backplane"
# A loopback address of this script's own.
addr=127.$((200 + ($$ >> 16 & 31))).$(($$ >> 8 & 255)).$(($$ & 255))
passed=0
fail() { echo "FAILED: $*"; echo "$passed passed, 1 failed"; exit 1; }
stop_link() { kill "$(cat "$b/var/run/farlinkd.pid")"; rm -f "$b/var/run/farlinkd.pid"; }
remote_shell() { printf '%b' "$1" > "$b/remote.cli"; timeout 60 nsenter --net="$net" "$build/src/vrexsh" -l -r "$addr" -s "$b/remote.cli" 2>&1 || true; }

"$src/sim/unit" up "$b" >/dev/null
"$src/sim/unit" farlinkd "$b" "$addr" 127.0.0.1 >/dev/null

# Read and set over TCP; the unit itself sees the change.
out=$(remote_shell 'cd /diagnostics\nset entity-debug 0x3\nshow\ncd /platform/inventory\nshow\n')
grep -q "entity-debug\[1\]=0x3" <<<"$out" || fail "remote set not shown: $out"
grep -q "product-name\[1\]=Product name" <<<"$out" || fail "remote read: $out"
printf 'cd /diagnostics\nshow\n' > "$b/local.cli"
QOMD_ROOT=$b "$build/src/vrexsh" -l -s "$b/local.cli" | grep -q "entity-debug\[1\]=0x3" || fail "unit did not keep the set"
passed=$((passed + 1))

# Only the units of the shelf may connect.
stop_link
"$src/sim/unit" farlinkd "$b" "$addr" 127.0.0.2 >/dev/null
out=$(remote_shell 'cd /diagnostics\nshow\n')
! grep -q "entity-debug" <<<"$out" || fail "a refused peer was served: $out"
grep -q "farlinkd: peer 127.0.0.1 refused" "$b/var/log/qomd.log" || fail "no refusal logged"
passed=$((passed + 1))

# A unit whose engine is down answers nothing, and its daemon says why.
stop_link
"$src/sim/unit" farlinkd "$b" "$addr" 127.0.0.1 >/dev/null
kill "$(cat "$b/var/run/qomd.pid")"
for _ in $(seq 1 100); do kill -0 "$(cat "$b/var/run/qomd.pid")" 2>/dev/null || break; sleep 0.05; done
out=$(remote_shell 'cd /diagnostics\nshow\n')
! grep -q "entity-debug" <<<"$out" || fail "a unit that is down answered: $out"
grep -q "farlinkd: the unit's engine does not answer" "$b/var/log/qomd.log" || fail "no daemon line"
passed=$((passed + 1))
echo "$passed passed, 0 failed"
