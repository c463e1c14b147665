#!/usr/bin/env bash
# pam_vrex in a real PAM stack (pam_wrapper, nss_wrapper, pamtester) against a real unit:
# a web login is counted in the unit's idle-login file and reaches the engine's security log.
set -uo pipefail
src=${QOMD_SOURCE_DIR:?}
export QOMD_BUILD_DIR=${QOMD_BUILD_DIR:-$src/build}
unit=$(mktemp -d /tmp/unit-pam.XXXXXX)
pam=$(mktemp -d /tmp/pam-sys.XXXXXX)
trap '"$src/sim/unit" down "$unit" >/dev/null; rm -rf "$unit" "$pam"' EXIT
passed=0; failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
contains() { grep -qF -- "$2" <<<"$1"; }
between() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }

module=$QOMD_BUILD_DIR/src/pam_vrex.so
mkdir -p "$pam/services"
echo "session optional $module" > "$pam/services/login"
# A RADIUS server that could not be reached and a Unix refusal, as those modules leave them.
printf 'auth optional %s rad=9 unix=7\nauth optional %s\nauth required pam_permit.so\n' \
  "$QOMD_BUILD_DIR/sim/pam_results_sim.so" "$module" > "$pam/services/radius"
printf 'auth required pam_deny.so\naccount required pam_deny.so\nsession required pam_deny.so\n' > "$pam/services/other"
echo "alice:x:1000:503:Alice:/home/alice:/bin/sh" > "$pam/passwd"
echo "admin:x:503:" > "$pam/group"
# A sanitized module needs its runtime loaded first into the uninstrumented pamtester.
asan=$(ldd "$module" | awk '/libasan/ {print $3}')
login() {  # login SERVICE TTY RHOST OPERATION...
  local service=$1 tty=$2 rhost=$3; shift 3
  env QOMD_ROOT="$unit" LD_PRELOAD="${asan:+$asan }libpam_wrapper.so libnss_wrapper.so" PAM_WRAPPER=1 \
    PAM_WRAPPER_SERVICE_DIR="$pam/services" PAM_WRAPPER_DISABLE_DEEPBIND=1 \
    NSS_WRAPPER_PASSWD="$pam/passwd" NSS_WRAPPER_GROUP="$pam/group" \
    pamtester -I tty="$tty" -I rhost="$rhost" "$service" alice "$@"
}
# Count and login time of uid 1000 in the idle-login file: "count time".
record() { od -A n -t u1 -j 12000 -N 8 "$unit/var/db/idleLogin" | awk '{print $1*256+$2, (($5*256+$6)*256+$7)*256+$8}'; }

"$src/sim/unit" up "$unit" >/dev/null || { echo "0 passed, 1 failed"; exit 1; }

before=$(date +%s)
out=$(login login web_https 10.20.30.40 open_session 2>&1); rc=$?
after=$(date +%s)
check "pamtester opens the session" [ "$rc" = 0 ]
read -r count when <<<"$(record)"
check "count of uid 1000 is 1" [ "${count:-}" = 1 ]
check "login time is now" between "${when:-0}" "$before" "$after"
check "trace line of the login" contains "$(cat "$unit/var/log/qomd.log")" \
  "<<< INTERNAL_DEBUG-(open_session):user=alice (alice),service=login,tty=web_https,rhost=10.20.30.40"

out=$(login login web_https 10.20.30.40 open_session close_session 2>&1); rc=$?
check "open and close" [ "$rc" = 0 ]
read -r count when <<<"$(record)"
check "one session still open" [ "${count:-}" = 1 ]

out=$(login radius tty1 10.20.30.50 authenticate 2>&1); rc=$?
check "a refused login goes on through the stack" [ "$rc" = 0 ]

# What the engine recorded, as an administrator reads it.
# The sessions reach the log as the unit takes them in, later than pamtester's end on a busy
# machine: read it until the four rows are there, for at most a minute.
echo "management/mng-services/log-srv/security-log/view-security-log" > "$unit/view.cli"
for _ in $(seq 1 60); do
  log=$("$src/sim/unit" shell "$unit" -l -s "$unit/view.cli")
  [ "$(grep -c "alice" <<<"$log")" -ge 4 ] && break
  sleep 1
done
row() { grep -qE -- "^[0-9]+ +alice +$1 +$2 +[0-9]+/[A-Z][a-z]+-[0-9:]+ +$3\$" <<<"$log"; }
check "login in the security log, from the web" row web 10.20.30.40 "Login attempt successful"
check "logout in the security log" row web 10.20.30.40 "Logout"
check "refused login in the security log" row cli 10.20.30.50 "Login attempt unsuccessful"
check "two logins, one logout, one refusal" [ "$(grep -c "alice" <<<"$log")" = 4 ]

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
