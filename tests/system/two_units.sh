#!/usr/bin/env bash
# Two units started side by side share no file, socket or process.
set -euo pipefail
src=${QOMD_SOURCE_DIR:?}
a=$(mktemp -d /tmp/unit-a.XXXXXX); b=$(mktemp -d /tmp/unit-b.XXXXXX)
trap '"$src/sim/unit" down "$a" >/dev/null; "$src/sim/unit" down "$b" >/dev/null; rm -rf "$a" "$b"' EXIT
"$src/sim/unit" up "$a"
"$src/sim/unit" up "$b"
pa=$(cat "$a/var/run/qomd.pid"); pb=$(cat "$b/var/run/qomd.pid")
[ "$pa" != "$pb" ] || { echo "same pid"; exit 1; }
kill -0 "$pa" && kill -0 "$pb"
# Each daemon has only its own root open.
for pid in $pa $pb; do
  other=$b; [ "$pid" = "$pb" ] && other=$a
  if ls -l /proc/$pid/fd 2>/dev/null | grep -q "$other"; then echo "unit $pid uses $other"; exit 1; fi
done
[ -s "$a/var/log/qomd.log" ] && [ -s "$b/var/log/qomd.log" ]
"$src/sim/unit" down "$a"; "$src/sim/unit" down "$b"
! kill -0 "$pa" 2>/dev/null
echo "1 passed, 0 failed"
