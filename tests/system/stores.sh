#!/usr/bin/env bash
# The unit's stores as an operator meets them when something goes wrong underneath:
# - "var/db" on a full file system (a 512 KB tmpfs): sets go on, the write-failure alarm is
#   raised, and once space is back every value set is in the store after down and up;
# - a damaged event log, PM store, security log and configuration store (all four found at
#   one start): each file is kept aside as "<file>.damaged", a new one works, and the event
#   log says so.
set -uo pipefail
src=${QOMD_SOURCE_DIR:?}
export QOMD_BUILD_DIR=${QOMD_BUILD_DIR:-$src/build}
export QOMD_TIME_SCALE=0.1
u=$(mktemp -d /tmp/unit-store.XXXXXX)
mounted=0
# The unit's last processes may hold the file system a moment after "down" (busy): retried
# for 10 s.
unmount_db() {
  local i
  for i in $(seq 1 50); do
    umount "$u/var/db" 2>/dev/null && { mounted=0; return 0; }
    sleep 0.2
  done
  umount "$u/var/db" && mounted=0
}
cleanup() {
  "$src/sim/unit" down "$u" >/dev/null 2>&1
  [ "$mounted" = 1 ] && unmount_db
  rm -rf "$u"
}
trap cleanup EXIT
passed=0; failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
contains() { grep -qF -- "$2" <<<"$1"; }
shell() {  # shell LINE... : runs the lines as a script, prints its output
  printf '%s\n' "$@" >"$u/s.cli"
  "$src/sim/unit" shell "$u" -l -s "$u/s.cli" 2>&1
}
event_log() { shell /management/mng-services/event-service/event-log/show; }
# The event log as last seen in this run of the unit: it only grows while the unit runs, so a
# line found there is still in it (each look costs a start of the shell).
seen_events=
wait_event() {  # wait_event PATTERN: until the event log shows a line matching it (30 s)
  local i
  grep -qE -- "$1" <<<"$seen_events" && return 0
  for i in $(seq 1 150); do
    seen_events=$(event_log)
    grep -qE -- "$1" <<<"$seen_events" && return 0
    sleep 0.2
  done
  echo "event log without '$1':"; event_log; return 1
}
wait_log() {  # wait_log PATTERN: until the unit's log has a line matching it (30 s)
  local i
  for i in $(seq 1 150); do
    grep -qE -- "$1" "$u/var/log/qomd.log" && return 0
    sleep 0.2
  done
  echo "log without '$1'"; return 1
}
wait_gone() {  # wait_gone FILE: until FILE is no more (30 s)
  local i
  for i in $(seq 1 150); do
    [ -e "$1" ] || return 0
    sleep 0.2
  done
  echo "$1 still there"; return 1
}
wait_new() {  # wait_new FILE GARBAGE: until a sound store replaces the garbage (30 s)
  local i
  for i in $(seq 1 150); do
    if [ -s "$1" ] && ! cmp -s "$2" "$1"; then
      # The security log is enciphered: its contents are checked through the unit below.
      case "$1" in *security.log) return 0 ;; esac
      db5.3_verify -q "$1" && return 0
    fi
    sleep 0.2
  done
  echo "no new $1"; return 1
}
up() { seen_events=; "$src/sim/unit" up "$u" >/dev/null || { echo "unit did not start"; "$src/sim/unit" log "$u" | tail -20; }; }
down() { "$src/sim/unit" down "$u" >/dev/null; }

names=(system-name system-contact-person system-location)
set_all() {  # set_all SUFFIX
  local lines=() n
  for n in "${names[@]}"; do lines+=("set /platform/$n $n-$1"); done
  lines+=("set /management/mng-services/event-service/event-log/event-to-syslog $2")
  shell "${lines[@]}"
}
get_all() {
  local lines=() n
  for n in "${names[@]}"; do lines+=("get /platform/$n"); done
  lines+=("get /management/mng-services/event-service/event-log/event-to-syslog")
  shell "${lines[@]}"
}

# --- A full "var/db" ---------------------------------------------------------------------
mkdir -p "$u/var/db"
if mount -t tmpfs -o size=512k tmpfs "$u/var/db" 2>/dev/null; then
  mounted=1
  up
  set_all first yes >/dev/null
  shell "debug notify 1" >/dev/null
  # The first values in the file: the copy the store makes before a change is gone once they
  # are synced. A change on the full disk then needs a new copy, which cannot be made (while
  # that copy is there, the next sync only rewrites pages the file has).
  check "first values synced" wait_gone "$u/var/db/vrexcfg.db.bak"
  # Fill what is left; the store file itself keeps its pages.
  dd if=/dev/zero of="$u/var/db/filler" bs=4k 2>/dev/null
  out=$(set_all full no); rc=$?
  check "sets on a full disk are answered" [ "$rc" = 0 ]
  check "values current while full" contains "$(get_all)" "system-name-full"
  check "write-failure alarm raised" wait_event "Alarm Raised .* store /var/db/vrexcfg.db cannot be written"
  rm -f "$u/var/db/filler"
  check "alarm cleared once writes succeed" \
    wait_event "Alarm Cleared .* store /var/db/vrexcfg.db cannot be written"
  down
  up
  out=$(get_all)
  for n in "${names[@]}"; do check "$n kept" contains "$out" "$n-full"; done
  check "event-to-syslog kept" grep -qx "no" <<<"$out"
  shell "debug sec-log first line" >/dev/null
  down
  # The stores go on in the root's own "var/db" for the cases below.
  cp -a "$u/var/db" "$u/db-kept"
  unmount_db
  cp -a "$u/db-kept/." "$u/var/db/" && rm -rf "$u/db-kept"
else
  echo "no tmpfs could be mounted (not root?): full-disk case skipped"
fi

# --- Damaged stores and logs -------------------------------------------------------------
# All four at once, each kept aside on its own and replaced by a new one that works.
stores=(var/log/event.log var/db/vrexpm.db var/log/security.log var/db/vrexcfg.db)
for f in "${stores[@]}"; do
  [ -f "$u/$f" ] && continue
  # (No root above: a first start makes them.)
  up
  shell "debug sec-log first line" >/dev/null
  down
  break
done
# A clean stop leaves each store synced, none with the copy a start would put back (a
# module's write that came during the stop included).
check "no store copy left by a stop" [ -z "$(ls "$u"/var/db/*.bak 2>/dev/null)" ]
for f in "${stores[@]}"; do
  check "$f exists before" [ -f "$u/$f" ]
  head -c 12288 /dev/urandom >"$u/$f"
  cp "$u/$f" "$u/garbage.${f##*/}"
done
up
shell "debug sec-log probe" >/dev/null
for f in "${stores[@]}"; do
  check "$f kept aside" cmp -s "$u/garbage.${f##*/}" "$u/$f.damaged"
  check "event for $f" wait_event "Event .* store /$f damaged, kept as /$f.damaged, a new one started"
  check "a new $f" wait_new "$u/$f" "$u/garbage.${f##*/}"
done
# The new files work: what this run logs and sets is there after the next start.
set_all again yes >/dev/null
shell "debug sec-log second line" >/dev/null
down
up
check "new configuration store" contains "$(get_all)" "system-name-again"
check "new security log" contains "$(shell /management/mng-services/log-srv/security-log/view-security-log)" \
  "second line"
check "new event log" contains "$(event_log)" "store /var/db/vrexcfg.db damaged"
# With "event-to-syslog" yes (set above) events reach the unit's copy of the log too.
down
head -c 12288 /dev/urandom >"$u/var/log/event.log"
up
check "events in the unit's log" wait_log "event/alarm: .*store /var/log/event.log damaged"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
