#!/usr/bin/env bash
# The engines of a running unit as an operator sees them through vrexsh: the engine table,
# the notify report with its flush, and stopping and starting the computes.
set -euo pipefail
src=${QOMD_SOURCE_DIR:?}
u=$(mktemp -d /tmp/unit-eng.XXXXXX)
trap '"$src/sim/unit" down "$u" >/dev/null; rm -rf "$u"' EXIT
QOMD_TIME_SCALE=0.1 "$src/sim/unit" up "$u" >/dev/null
printf 'debug engines\ndebug engines advanced\ndebug notify 1\ndebug compute stop\ndebug compute start\ndebug compute halt\n' >"$u/script.cli"
out=$("$src/sim/unit" shell "$u" -l -s "$u/script.cli" 2>&1) || true
pass=0 fail=0
check() {
  if grep -Eq -- "$1" <<<"$out"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "missing: $1"; fi
}
count() {
  local n; n=$(grep -Ec -- "$1" <<<"$out" || true)
  if [ "$n" = "$2" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "$1: $n lines, not $2"; fi
}
check '^ name +pr\. +tid +notify +jobs +load%$'
check '^={70}$'
count '^compute +30 +[0-9]+ +[0-9]+\([0-9]+\) +[0-9]+\([0-9]+\) +[0-9]+\([0-9]+\)$' 3
count '^notify +0 +[0-9]+ +[0-9]+\([0-9]+\)' 3
count '^job +0 +[0-9]+ +[0-9]+\([0-9]+\)' 3
check '^ name +pr\. +tid +compute +notify +jobs +cv$'
check '^testing Flush\.\.$'
check '^flush in [0-9]+ ms$'
check '^6: debug compute halt$'
kill -0 "$(cat "$u/var/run/qomd.pid")" && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "qomd is gone"; }
[ "$fail" = 0 ] || echo "$out"
echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
