#!/usr/bin/env bash
# A shelf of four units (sim/shelf) seen from its main unit in slot 1: the slots it finds
# present and alive, a time setting reaching the other units, its SNMP lines for the whole
# shelf and the inactivity time-out it spreads, the remote engine daemons it
# keeps running, the communication alarm of a slot that stops answering, the configuration
# backup and the shelf information archive over the other units, a software upgrade of the
# whole shelf, the extension pairs' protection check, a unit pulled out, and the resets.
set -euo pipefail
src=${QOMD_SOURCE_DIR:?}; build=${QOMD_BUILD_DIR:?}
export QOMD_TIME_SCALE=0.1
S=$(mktemp -d /tmp/shelf.XXXXXX)
trap '"$src/sim/shelf" down "$S" >/dev/null 2>&1; rm -rf "$S"' EXIT
passed=0
fail() { echo "FAILED: $*"; echo "$passed passed, 1 failed"; exit 1; }

# The CLI of a slot's unit running the lines given.
# Each confirmation a script asks (the resets, the installations) is answered yes.
cli() { printf '%b' "$2" > "$S/cmd$1.cli"; yes yes | QOMD_ROOT=$S/slot$1 timeout 300 "$build/src/vrexsh" -l -s "$S/cmd$1.cli" 2>&1 || true; }
shelf_show() { cli 1 'cd /platform/shelf-manager\nshow\n'; }
# Waits (generously: the machine may be loaded) until the command succeeds.
wait_for() {
  local end=$((SECONDS + 90))
  while [ $SECONDS -lt $end ]; do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
values() { shelf_show | awk -F= -v p="$1" 'index($1, p "[") == 1 { printf "%s,", $2 }'; }
events() { cli 1 'cd /management/mng-services/event-service/event-log\nshow\n'; }
pid_of() { cat "$S/slot$1/var/run/farlinkd.pid"; }

"$src/sim/shelf" up "$S" 4 >/dev/null

# The main unit finds slots 1..4 present and answering, slots 5 and 6 empty.
want=present,present,present,present,not-present,not-present,
wait_for '[ "$(values slot-population)" = "$want" ]' || fail "population: $(values slot-population)"
want=alive,alive,alive,alive,not-alive,not-alive,
wait_for '[ "$(values alive-slot-population)" = "$want" ]' || fail "alive: $(values alive-slot-population)"
status=$(cli 1 'cd /platform/shelf-manager\nshelf-remote-status\n')
for s in 2 3 4; do
  grep -Eq "^#$s +[0-9]+ +[0-9]+ +UP +present +alive" <<<"$status" || fail "slot $s not up: $status"
done
grep -Eq "^#5 +0 +0 +DOWN +not-present +not-alive" <<<"$status" || fail "slot 5: $status"
passed=$((passed + 1))

# The shelf's network is its units' alone, and each unit is a machine of its own on it. A
# local account in no group (an unprivileged uid, as a hostile user of the machine) cannot
# enter the shelf's networks, nor bind a unit's address; what it connects to at a unit's
# address on port 10002 is not the unit (the machine may route that address elsewhere: the
# unit's daemon would log the peer it refused). From within the backplane every unit answers
# there; a unit reaches the others' ports and binds no address but its own.
reach() {
  python3 -c 'import socket, sys
s = socket.socket()
s.settimeout(2)
sys.exit(0 if s.connect_ex((sys.argv[1], 10002)) == 0 else 1)' "$1"
}
bindable() { python3 -c 'import socket, sys; socket.socket().bind((sys.argv[1], 0))' "$1" 2>/dev/null; }
hostile() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
addr_of() { sed -n 's/^address //p' "$S/slot$1/sim/udp"; }
for s in 1 2 3 4; do
  addr=$(addr_of $s)
  "$src/sim/shelf" exec "$S" bash -c "$(declare -f reach); reach $addr" || fail "slot $s: no port 10002 on the shelf"
  hostile bash -c "$(declare -f reach); reach $addr" || true
  ! hostile bash -c "$(declare -f bindable); bindable $addr" || fail "a local account bound slot $s's address $addr"
  ! grep -q "every local account" "$S/slot$s/var/log/farlinkd.out" || fail "slot $s's daemon thinks it is on the machine's network"
  ! hostile nsenter --net="$S/net-$s" true 2>/dev/null || fail "a local account entered slot $s's network"
  other=$(addr_of $((s % 4 + 1)))
  nsenter --net="$S/net-$s" bash -c "$(declare -f reach); reach $other" || fail "slot $s cannot reach $other"
  ! nsenter --net="$S/net-$s" bash -c "$(declare -f bindable); bindable $other" || fail "slot $s can bind $other"
  nsenter --net="$S/net-$s" bash -c "$(declare -f bindable); bindable $addr" || fail "slot $s cannot bind its own $addr"
done
# The backplane's own address is no unit's: the daemons refused only that one.
bp=$("$src/sim/shelf" exec "$S" ip -4 -o addr show bp | awk '{ sub("/.*", "", $4); print $4 }')
for s in 1 2 3 4; do
  refused=$(grep "farlinkd: peer .* refused" "$S/slot$s/var/log/qomd.log" | grep -v "peer $bp refused" || true)
  [ -n "$bp" ] && [ -z "$refused" ] || fail "slot $s's daemon was reached from outside the shelf: $refused"
done
! hostile nsenter --net="$S/backplane" true 2>/dev/null || fail "a local account entered the shelf's network"
passed=$((passed + 1))

# Management values asked over a unit's radio link are the shelf's: the far end of the
# extension unit in slot 3 asks for "ip-address" and gets the main unit's, not slot 3's own.
# The interpreter itself: "python3" may be a version manager's wrapper, which costs seconds
# of a loaded machine at every start.
py=$(python3 -c 'import sys; print(sys.executable)')
# One line to a simulator's control socket; its answer up to "ok", "error ..." or ".".
sim_ask() {
  "$py" - "$1" "$2" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall((sys.argv[2] + "\n").encode())
out = b""
while not (out.endswith(b"\n.\n") or out == b".\n" or out == b"ok\n" or out.startswith(b"error") and out.endswith(b"\n")):
    d = s.recv(65536)
    if not d:
        break
    out += d
print(out.decode(), end="")
PY
}
# A connectionless far-end message (SAP 0): a get request (class 1, operation 1) of an
# integer, in the link's byte order.
get_request() {
  "$py" - "$1" <<'PY'
import struct, sys
path = sys.argv[1].encode()
m = struct.pack(">B3xIIIII", 1, 24, 292, 1, 77, 1) + path.ljust(256, b"\0") + struct.pack(">II", 0, 0) + bytes(4)
print("00" + m.hex())
PY
}
hex_ip() { "$py" -c 'import sys, socket; print(socket.inet_aton(sys.argv[1]).hex())' "$1"; }
ip_of() { cli "$1" 'cd /management/networking/ip-address\nget ip-address\n' | grep -Eo '^[0-9]+\.[0-9.]+$' | tail -1; }
main_ip=$(ip_of 1); own_ip=$(ip_of 3)
[ -n "$main_ip" ] && [ "$main_ip" != "$own_ip" ] || fail "addresses of slots 1 and 3: '$main_ip' '$own_ip'"
ctl3=$S/slot3/sim/remote.ctl
sim_ask "$ctl3" rx >/dev/null
[ "$(sim_ask "$ctl3" "send $(get_request /management/networking[0]/ip-address[0]/ip-address[0])")" = ok ] ||
  fail "far end of slot 3 cannot send"
reply=
wait_for 'reply=$(sim_ask "$ctl3" rx | grep "^CL 00010000000000001800000128000000020000004d00000001"); [ -n "$reply" ]' ||
  fail "no reply to the far end's get on slot 3"
value=${reply:$((3 + 2 + 2 * 288)):8}
[ "$value" = "$(hex_ip "$main_ip")" ] || fail "slot 3 answered $value, not the main's $main_ip ($own_ip its own)"
passed=$((passed + 1))

# A time setting made on the main unit reaches the other units.
cli 1 'cd /management/mng-services/time-service\nset gmt-offset-hours -5\n' >/dev/null
gmt() { cli "$1" 'cd /management/mng-services/time-service\nget gmt-offset-hours\n'; }
for s in 2 3 4; do
  wait_for "gmt $s | grep -qx -- -5" || fail "gmt offset of slot $s: $(gmt $s)"
done
passed=$((passed + 1))

# SNMP on the main unit answers for the whole shelf: a community change writes each slot's
# community and context and the proxy lines to the five other slots over the internal
# network. The CLI inactivity time-out set on the main reaches the unit in slot 3.
cli 1 'cd /management/mng-protocols/snmp\nset read-community shelfro\n' >/dev/null
conf=$S/slot1/etc/snmp/snmpd.conf
grep -qx "com2sec -Cn vod_pe_shelf_3 NB-40-Sec-Ro_3 default shelfro_3 " "$conf" &&
  grep -qx "com2sec -Cn vod_pe_shelf_34 NB-40-Sec-Ro_3 default shelfro_34" "$conf" &&
  grep -qx "com2sec NB-40-Sec-Ro 192.0.2.0/24 vod_pe_12" "$conf" || fail "main's com2sec lines: $(grep com2sec "$conf")"
[ "$(grep -c "^proxy -Cn " "$conf")" = 42 ] || fail "main's proxy lines: $(grep proxy "$conf")"
grep -qx "proxy -Cn vod_pe_shelf_34 -v2c -c vod_pe_34 192.0.2.102:161 .1.3" "$conf" || fail "pair proxy: $(grep proxy "$conf")"
cli 1 'cd /management/mng-protocols\nset communication-inactivity-timeout 15\n' >/dev/null
tmout() { cli "$1" 'cd /management/mng-protocols\nget communication-inactivity-timeout\n'; }
wait_for 'tmout 3 | grep -qx 15' || fail "time-out of slot 3: $(tmout 3)"
passed=$((passed + 1))

# Configuration backup: the unit number is checked, then every unit's archive lands on slot 1.
out=$(cli 1 'cd /platform/shelf-manager\nconfig-backup --unit 7\n')
grep -q "unit option has out-of-range '7' argument." <<<"$out" || fail "unit 7: $out"
out=$(cli 1 'cd /platform/shelf-manager\nconfig-backup --unit x\n')
grep -q "unit option has invalid 'x' argument." <<<"$out" || fail "unit x: $out"
out=$(cli 1 'cd /platform/shelf-manager\nconfig-backup\ncfg-backup-show\n')
for s in 1 2 3 4; do
  [ -s "$S/slot1/var/lib/qomd/qomd_cfg_unit$s.tar.gz" ] || fail "no archive of unit $s: $out"
  tar -tzf "$S/slot1/var/lib/qomd/qomd_cfg_unit$s.tar.gz" | grep -q vrexcfg.db || fail "archive $s content"
  grep -Eq "^$s +[0-9]{2}/[A-Z][a-z]{2}-[0-9:]{8} +[1-9][0-9]* +backup +[0-9/A-Za-z:-]+ +succeeded" <<<"$out" ||
    fail "backup of unit $s not listed: $out"
done
[ ! -e "$S/slot1/var/lib/qomd/qomd_cfg_unit5.tar.gz" ] || fail "an absent unit was backed up"
grep -q "unit 5: no connection, skipped." <<<"$out" || fail "slot 5 not skipped: $out"
passed=$((passed + 1))

# While a backup runs in the background another one is refused (slot 3's daemon stops
# answering, which holds the first one up).
kill -STOP "$(pid_of 3)"
out=$(cli 1 'cd /platform/shelf-manager\nconfig-backup --keep &\nconfig-backup &\n')
grep -q "Executing config-backup in background" <<<"$out" || fail "background backup: $out"
grep -q "another archive operation process runs already" <<<"$out" || fail "parallel backup: $out"
grep -q "parallel archive operation \[config-backup\] process attempt aborted" "$S/slot1/var/log/qomd.log" ||
  fail "refusal not logged"

# The silent slot loses its alarm-free state and gets it back once it answers again.
wait_for 'shelf_show | grep -q "communication-lost-with-idu\[3\]=raised"' || fail "slot 3 silence not raised"
shelf_show | grep -q "alive-slot-population\[3\]=not-alive" || fail "silent slot 3 still alive"
kill -CONT "$(pid_of 3)"
wait_for 'shelf_show | grep -q "communication-lost-with-idu\[3\]=cleared"' || fail "slot 3 alarm not cleared"
shelf_show | grep -q "alive-slot-population\[3\]=alive" || fail "slot 3 not alive again"
passed=$((passed + 1))

# A daemon killed outright is started again by its own unit; the other units' daemons stay.
old=$(pid_of 3); others="$(pid_of 1) $(pid_of 2) $(pid_of 4)"
kill -9 "$old"
wait_for '[ "$(pid_of 3)" != "$old" ] && kill -0 "$(pid_of 3)"' || fail "slot 3 daemon not restarted"
[ "$(pid_of 1) $(pid_of 2) $(pid_of 4)" = "$others" ] || fail "other daemons changed: $others"
for s in 1 2 4; do kill -0 "$(pid_of $s)" || fail "daemon of slot $s gone"; done
passed=$((passed + 1))

# The shelf information archive with slot 3's unit stopped: the other three units' archives.
"$src/sim/unit" down "$S/slot3" >/dev/null
wait_for 'shelf_show | grep -q "alive-slot-population\[3\]=not-alive"' || fail "stopped slot 3 still alive"
# The archive asks the units the main is connected to: its connection to slot 3 drops a few
# keep-alives after that unit went quiet, which may be after the slot reads not alive.
wait_for 'cli 1 "cd /platform/shelf-manager/remote-vrex\nshow\n" | grep -Eq "^192\.0\.2\.3 +3 +slot 3 +(up|down) +down "' ||
  fail "main still connected to slot 3: $(cli 1 'cd /platform/shelf-manager/remote-vrex\nshow\n')"
out=$(cli 1 'cd /platform/shelf-manager\nshelf-info-create\n')
wait_for 'shelf_show | grep -Eq "archives-operation-status\[1\]=(succeeded|failed)"' || fail "info archive not done"
shelf_show | grep -q "archives-operation-status\[1\]=succeeded" || fail "info archive failed: $(shelf_show | grep archive)"
members=$(tar -tf "$S/slot1/var/lib/qomd/qomd_unit_info.tar")
[ "$(wc -l <<<"$members")" = 3 ] || fail "members: $members"
for s in 1 2 4; do grep -q "qomd_unit_info_unit$s.tar.gz" <<<"$members" || fail "no unit $s: $members"; done
passed=$((passed + 1))

# A software upgrade on the main (slot 3 still stopped): a unit that is not connected is
# refused with nothing run here; the upgrade of the whole shelf runs on units 2 and 4 from
# the main's updates folder over NFS, and the main, whose own installation ends first, waits
# for both (not for slot 3) before its reset. The installing tool is a stand-in that
# installs nothing: the package database written during its run stands for an installation.
sw() { cli 1 "cd /management/mng-services/mng-software\n$1"; }
out=$(sw 'upgrade --unit 5\n')
grep -q "No communication with requested unit 5" <<<"$out" || fail "upgrade on unit 5: $out"
[ ! -e "$S/slot1/var/log/software_tools.log" ] || fail "upgrade on unit 5 ran here: $(cat "$S/slot1/var/log/software_tools.log")"
# Each installation lasts until the test lets it end: the main's once its package database
# changed, the others' once the main waits for them.
for s in 2 4; do echo "wait autoupd $S/others-installed" > "$S/slot$s/sim/software"; done
echo "wait autoupd $S/main-installed" > "$S/slot1/sim/software"
sw 'upgrade\n' > "$S/upgrade.out" &
wait_for 'grep -q "^autoupd --hash" "$S/slot1/var/log/software_tools.log"' || fail "no upgrade on slot 1"
"$S/slot1/bin/rpm" --rebuilddb
touch "$S/main-installed"
wait_for 'grep -q "is waiting for 2 other unit(s) finishing install operation" "$S/slot1/var/log/qomd.log"' ||
  fail "the main does not wait for the others: $(tail -n 20 "$S/slot1/var/log/qomd.log")"
touch "$S/others-installed"
wait $!
out=$(cat "$S/upgrade.out")
grep -q "waiting for 2 other unit(s) finishing install operation" <<<"$out" || fail "shelf upgrade: $out"
wait_for 'grep -q "^sys_reboot" "$S/slot1/var/log/machine_commands"' || fail "slot 1 not reset: $out"
for s in 2 4; do
  grep -qx "autoupd --hash --updatedir /mnt/nfs/192.0.2.1/updates" "$S/slot$s/var/log/software_tools.log" ||
    fail "no upgrade on slot $s"
  grep -q "^mount	-t	nfs	-r	192.0.2.1:/usr/src/vlmr/updates	" "$S/slot$s/var/log/machine_commands" ||
    fail "slot $s did not mount the main's updates"
  grep -q "^install-status\[1\]=ready" <<<"$(cli $s 'cd /management/mng-services/mng-software\nshow\n')" ||
    fail "slot $s still installing when the main reset"
done
[ ! -e "$S/slot3/var/log/software_tools.log" ] || fail "the stopped slot 3 was asked"
# The main's reset ends its daemon: it starts again for the cases that follow.
main=$(cat "$S/slot1/var/run/qomd.pid" 2>/dev/null || true)
wait_for '! kill -0 "$main"' || fail "slot 1's daemon still runs after its reset"
"$src/sim/unit" up "$S/slot1" >/dev/null
# Its start-up soak of the alarms (90 s) ended, so that the alarms the cases below raise reach
# the event log at once.
cli 1 'cd /management/mng-services/alarm-service\nset global-soak 0\n' >/dev/null
want=alive,alive,not-alive,alive,not-alive,not-alive,
wait_for '[ "$(values alive-slot-population)" = "$want" ]' || fail "after the reset: $(values alive-slot-population)"
passed=$((passed + 1))

# Package listings on other units (slot 3 still stopped): a unit that is not connected is
# refused; slot 2 lists its update folder from the main's over NFS and unmounts it after.
out=$(sw 'show-packages --unit 3 installed\n')
grep -q "No communication with requested unit 3" <<<"$out" || fail "listing on unit 3: $out"
log2="$S/slot2/var/log/machine_commands"
before=$(grep -c "^mount	.*192.0.2.1" "$log2" || true)
out=$(sw 'show-packages --unit 2 updates\n')
grep -q "Trying show-packages on unit 2\.\.\." <<<"$out" || fail "listing on unit 2: $out"
[ "$(grep -c "^mount	.*192.0.2.1" "$log2")" = $((before + 1)) ] && tail -1 "$log2" | grep -q "^umount	.*192.0.2.1/updates$" ||
  fail "slot 2 did not mount and unmount the main's updates: $(tail -4 "$log2")"
passed=$((passed + 1))

# Protection enabled on slot 3 only: the pair 3/4 mismatches until slot 4 leaves the shelf.
"$build/sim/sim-reg" "$S/slot1" set fpga_xc 78 2 >/dev/null
wait_for 'shelf_show | grep -q "protection-admin-mismatch\[2\]=raised"' || fail "admin mismatch not raised"
# The event log is written after the alarm's state.
wait_for 'events | grep -q "Protection admin differs between the units in slots 3 and 4"' || fail "mismatch text: $(events)"
"$src/sim/shelf" pull "$S" 4 >/dev/null
wait_for 'shelf_show | grep -q "protection-admin-mismatch\[2\]=cleared"' || fail "admin mismatch not cleared"
wait_for '[ "$(values slot-population | cut -d, -f4)" = not-present ]' || fail "slot 4 still present"
wait_for '[ "$(values alive-slot-population | cut -d, -f4)" = not-alive ]' || fail "slot 4 still alive"
[ "$(events | grep -c "Unit extracted from slot 4")" = 1 ] || fail "extraction events: $(events)"
passed=$((passed + 1))

# Slot 4 back: its unit starts warm, running the software of its last cold start as the main
# does, so the main finds no other version there.
"$src/sim/shelf" insert "$S" 4 >/dev/null
wait_for '[ "$(values alive-slot-population | cut -d, -f4)" = alive ]' || fail "slot 4 not alive again"
grep -q "warm reset event" "$S/slot4/var/log/qomd.log" || fail "slot 4 did not start warm"
[ "$(values unit-version-mismatch)" = cleared,cleared,cleared,cleared,cleared,cleared, ] ||
  fail "version mismatch: $(values unit-version-mismatch)"
! events | grep -q "runs another software version" || fail "version events: $(events)"
passed=$((passed + 1))

# Resets: the unit number is checked; a unit of the shelf is reset through its own board.
out=$(cli 1 'cd /platform/shelf-manager\nreset-unit 7\n')
grep -q "7: illegal unit number" <<<"$out" || fail "reset-unit 7: $out"
out=$(cli 1 'cd /platform/shelf-manager\nreset-unit 3\n')
grep -q "reset-unit: no communication with unit 3" <<<"$out" || fail "reset-unit 3: $out"
cli 1 'cd /platform/shelf-manager\nreset-unit 2\n' >/dev/null
wait_for 'grep -q "^sys_reboot" "$S/slot2/var/log/machine_commands"' || fail "slot 2 not reset"
passed=$((passed + 1))

# A unit of the shelf in a container of its own (--netns) keeps its slot's link: it sets its
# board's interfaces up for real, and the main reaches its remote engine daemon again.
"$src/sim/unit" up --netns "$S/slot3" >/dev/null
wait_for 'nsenter --net="$S/net-1" bash -c "$(declare -f reach); reach $(addr_of 3)"' ||
  fail "slot 1 cannot reach slot 3 in its container"
[ "$(cat "$S/slot3/sim/netns")" = "$(readlink "/proc/$(cat "$S/slot3/var/run/qomd.pid")/ns/net")" ] ||
  fail "slot 3's container is not on its slot's network"
nsenter --net="$S/net-3" ip -4 -o addr show backplane | grep -q " $(addr_of 3)/" || fail "slot 3 lost its shelf address"
passed=$((passed + 1))
echo "$passed passed, 0 failed"
