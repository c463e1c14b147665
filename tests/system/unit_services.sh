#!/usr/bin/env bash
# A unit as a person starts it (no QOMD_AGENTS, no DIR/sim/agents): its management daemons
# run as on a board, all in the unit's one network, and answer there as the README says:
# the SNMP agent with the default community, the SSH server with the unit's host key, the
# web server; a reset of the unit ends every one of them with the unit (its network stays),
# they run again once it is up again, and "sim/unit down" ends every one of them and the
# network.
set -uo pipefail
src=${QOMD_SOURCE_DIR:?}
export QOMD_BUILD_DIR=${QOMD_BUILD_DIR:-$src/build}
unset QOMD_AGENTS
# The protocols' monitor starts the web server within two minutes of engine time.
export QOMD_TIME_SCALE=0.1
unit=$(mktemp -d /tmp/unit-svc.XXXXXX)
trap '"$src/sim/unit" down "$unit" >/dev/null 2>&1; rm -rf "$unit"' EXIT
passed=0; failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
contains() { grep -qF -- "$2" <<<"$1"; }
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local i limit=$(($1 * 10)); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
pid_of() { local p=; read -r p 2>/dev/null < "$unit/var/run/$1.pid"; echo "$p"; }
net() { "$src/sim/unit" net "$unit" "$@"; }
snmp_status() {
  printf 'cd /management/mng-protocols/snmp\nshow\n' > "$unit/status.cli"
  "$src/sim/unit" shell "$unit" -l -s "$unit/status.cli" 2>/dev/null | grep -q '^status\[1\]=up$'
}

"$src/sim/unit" up "$unit" >/dev/null || { echo "0 passed, 1 failed"; exit 1; }
check "no list of daemons written" [ ! -e "$unit/sim/agents" ]

check "snmp status up" wait_for 60 snmp_status
out=$(net snmpget -v1 -c tornel -t 2 -r 3 127.0.0.1:1161 1.3.6.1.2.1.1.2.0 2>&1)
check "snmpget with the read community answers" contains "$out" "OID: iso.3.6.1.4.1.31926."
out=$(net snmpget -v1 -c public -t 1 -r 0 127.0.0.1:1161 1.3.6.1.2.1.1.2.0 2>&1)
check "another community gets nothing" contains "$out" "Timeout"

check "sshd runs" wait_for 30 test -n "$(pid_of sshd)"
key=$(ssh-keygen -y -f "$unit/etc/ssh/ssh_host_rsa_key" | cut -d' ' -f2)
out=$(net ssh-keyscan -T 5 -t rsa 127.0.0.1 2>/dev/null)
check "the SSH server answers with the unit's host key" contains "$out" "$key"

web_up() { [ -n "$(pid_of lighttpd)" ] && [ "$(net curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1/)" != 000 ]; }
check "the web server answers" wait_for 60 web_up

same_net() {
  local d ns first=
  for d in snmpd sshd lighttpd; do
    ns=$(readlink "/proc/$(pid_of "$d")/ns/net") || return 1
    [ -n "$first" ] || first=$ns
    [ "$ns" = "$first" ] || return 1
  done
  [ "$first" != "$(readlink /proc/self/ns/net)" ]
}
check "the daemons share the unit's network, not the machine's" same_net

gone() {
  local p stat
  for p in "${pids[@]}"; do
    [ -n "$p" ] || continue
    read -r stat < "/proc/$p/stat" 2>/dev/null || continue
    case $stat in *") Z "*) ;; *) return 1 ;; esac
  done
}
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# The unit reset from its shell: its daemons end before it does, as on a board.
pids=()
for d in qomd snmpd alertpushd sshd lighttpd webfeedd; do pids+=("$(pid_of "$d")"); done
network=$(pid_of unit-net)
printf 'cd /platform/idc-board\nreset-idc-hw\n' > "$unit/reset.cli"
yes yes | "$src/sim/unit" shell "$unit" -l -s "$unit/reset.cli" >/dev/null 2>&1
check "the reset is recorded" wait_for 60 grep -q "^sys_reboot" "$unit/var/log/machine_commands"
check "a reset ends every daemon with the unit" wait_for 30 gone
check "the unit's network stays for its next start" alive "$network"
"$src/sim/unit" up "$unit" >/dev/null || failed=$((failed + 1))
check "snmp status up again" wait_for 60 snmp_status
check "sshd runs again" wait_for 30 test -n "$(pid_of sshd)"

pids=()
for d in qomd unit-net snmpd alertpushd sshd lighttpd webfeedd; do pids+=("$(pid_of "$d")"); done
"$src/sim/unit" down "$unit" >/dev/null
check "down ends every daemon and the network" wait_for 10 gone

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
