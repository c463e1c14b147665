#!/usr/bin/env bash
# Software management on a unit whose disk is nearly full: the unit root is a tmpfs with
# 40 MiB left free once the unit runs (under the 50 MiB a download or an installation
# needs), mounted in a private mount namespace so the host sees none of it. The unit lives
# in that namespace; the test reaches it through nsenter. (The switching daemons' copies
# alone take more than 40 MiB, so the file system is larger and a filler takes the rest.)
set -uo pipefail
src=${QOMD_SOURCE_DIR:?}
export QOMD_BUILD_DIR=${QOMD_BUILD_DIR:-$src/build}
unit=$(mktemp -d /tmp/unit-disk.XXXXXX)
pid=
in_ns() { nsenter -t "$pid" -m -- "$@"; }
cleanup() {
  [ -n "$pid" ] && in_ns "$src/sim/unit" down "$unit" >/dev/null 2>&1
  rmdir "$unit" 2>/dev/null || rm -rf "$unit"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; echo "0 passed, 1 failed"; exit 1; }

pid=$(unshare --mount --propagation private bash -c '
  mount -t tmpfs -o size=256m qomd-small-disk "$1" || exit 1
  "$2/sim/unit" up "$1" >/dev/null || exit 1
  free=$(($(stat -f -c "%a * %S" "$1")))
  fallocate -l $((free - 40 * 1024 * 1024)) "$1/filler" || exit 1
  cat "$1/var/run/qomd.pid"' _ "$unit" "$src") || fail "unit on a 40 MiB tmpfs did not start"
[ -n "$pid" ] || fail "no daemon pid"
mountpoint -q "$unit" && fail "the unit's tmpfs shows on the host"

# The installation's confirmation is answered yes.
cli() { yes yes | in_ns "$src/sim/unit" shell "$unit" -l -s <(printf 'cd /management/mng-services/mng-software\n%b' "$1"); }
out=$(cli 'download\n')
log=$(in_ns cat "$unit/tmp/download.log" 2>/dev/null)
grep -q "Not enough free disk space for the download" <<<"$log" || fail "download: $out / log: $log"
out=$(cli 'show\n')
grep -q "download-status\[1\]=failed" <<<"$out" || fail "download status: $out"
out=$(cli 'upgrade\n')
log=$(in_ns cat "$unit/tmp/install.log" 2>/dev/null)
grep -q "Not enough free disk space for the installation" <<<"$log" || fail "upgrade: $out / log: $log"
echo "2 passed, 0 failed"
