#!/bin/sh
# tools/demo as a user runs it, in a root of its own: the installation's secrets and its
# trap receiver, a second start, a start after a daemon was killed, stop, a second stop,
# and a start right after a stop. "tools/demo status" must tell the truth throughout, and
# a stop must leave nothing of the installation running.
set -eu
here=${TVK_SOURCE_DIR:?}
TVK_BUILD=${TVK_BUILD_DIR:?}
TVK_ROOT=$(mktemp -d /tmp/tvk-demo-test-XXXXXX)
TVK_SMUX_STOP_PAUSE_MS=200
TVK_SMUX_RETRY_MS=1000
export TVK_BUILD TVK_ROOT TVK_SMUX_STOP_PAUSE_MS TVK_SMUX_RETRY_MS
unset TVK_WEB_ADDR TVK_WEB_PORT TVK_SIM
demo="$here/tools/demo"
out="$TVK_ROOT.out"

cleanup() {
  "$demo" stop >/dev/null 2>&1 || true
  rm -rf "$TVK_ROOT" "$out"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ ! -f "$out" ] || sed 's/^/  status: /' "$out" >&2
  exit 1
}

status() { "$demo" status >"$out" 2>&1 || true; }
# The pid of a status line "KIND NAME PID ...", empty when there is none.
pid_of() { awk -v kind="$1" -v name="$2" '$1 == kind && $2 == name { print $3 }' "$out"; }
line_of() { grep "^$1 " "$out" || true; }

# Every process of the installation (its environment names the root) that has not ended.
installation_processes() {
  for dir in /proc/[0-9]*; do
    { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qx "TVK_ROOT=$TVK_ROOT" || continue
    state=$(sed 's/^.*) \(.\).*$/\1/' "$dir/stat" 2>/dev/null) || continue
    [ "$state" = Z ] || echo "${dir#/proc/} $(cat "$dir/comm" 2>/dev/null)"
  done
}

expect_nothing_runs() {
  i=0
  while [ -n "$(installation_processes)" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  left=$(installation_processes)
  [ -z "$left" ] || fail "still running after $1: $left"
  if "$demo" status >"$out" 2>&1; then fail "status says something runs after $1"; fi
  [ ! -s "$out" ] || fail "status prints lines after $1"
}

snmp_answers() {
  . "$TVK_ROOT/etc/snmp/installation"
  i=0
  while [ $i -lt 100 ]; do
    snmpget -v2c -c "$READ_COMMUNITY" -On -t 1 -r 0 "$ADDRESS" "$1" 2>/dev/null | grep -q "$2" && return 0
    sleep 0.2
    i=$((i + 1))
  done
  return 1
}

# --- a first start --------------------------------------------------------------------
"$demo" start >/dev/null 2>&1 || fail "tools/demo start failed"
status
. "$TVK_ROOT/etc/snmp/installation"
[ -n "$(line_of snmp)" ] || fail "no snmp line"
[ -n "$(line_of traps)" ] || fail "no traps line"
for daemon in tvgfdtnsmuxd tvgsvrsmuxd tvgstorsmuxd tvgnicsmuxd; do
  [ -n "$(pid_of daemon $daemon)" ] || fail "no line for $daemon"
done
# The web host listens on the installation's own address, which other installations on
# the machine do not share.
line_of web | grep -Eq "^web http://$ADDRESS:[0-9]*/ administrator [A-Za-z0-9]{16}\$" || fail "web not on $ADDRESS"
url=$(line_of web | cut -d' ' -f2)
curl -s -o /dev/null -w '%{http_code}' "$url" | grep -q '^200$' || fail "no page at $url"
# Its account: the INI file holds the digest of the printed password, never the password.
password=$(line_of web | cut -d' ' -f4)
ini="$TVK_ROOT/opt/torvek/web/tvkkrnd.ini"
grep -q "Account=administrator:{MD5}[0-9A-F]\{32\};administrator" "$ini" || fail "no account in $ini"
! grep -q "$password" "$ini" || fail "the password stands in $ini"
[ "$(stat -c %a "$ini")" = 600 ] || fail "$ini is mode $(stat -c %a "$ini")"
curl -s -o /dev/null -w '%{http_code}' "${url}admin" | grep -q '^302$' || fail "/admin open without a login"

# The values hold the communities: readable by the owner alone, and not guessable.
for file in etc/snmp/installation etc/snmp/snmptrapd.conf etc/snmp/snmpd.conf; do
  [ "$(stat -c %a "$TVK_ROOT/$file")" = 600 ] || fail "$file is mode $(stat -c %a "$TVK_ROOT/$file")"
done
printf '%s' "$READ_COMMUNITY" | grep -Eqx 'rd[0-9a-f]{32}' || fail "read community $READ_COMMUNITY"
printf '%s' "$WRITE_COMMUNITY" | grep -Eqx 'wr[0-9a-f]{32}' || fail "write community $WRITE_COMMUNITY"
printf '%s' "$TRAP_COMMUNITY" | grep -Eqx 'tr[0-9a-f]{32}' || fail "trap community $TRAP_COMMUNITY"

# The trap receiver logs the traps of the installation's own community only.
for community in "$READ_COMMUNITY" "$WRITE_COMMUNITY" public; do
  snmptrap -v2c -c "$community" "$ADDRESS:$TRAP_PORT" '' 1.3.6.1.4.1.3997711.0.4242 \
    1.3.6.1.4.1.3997711.0.4242.1 s forged
done
snmptrap -v2c -c "$TRAP_COMMUNITY" "$ADDRESS:$TRAP_PORT" '' 1.3.6.1.4.1.3997711.0.4243 \
  1.3.6.1.4.1.3997711.0.4243.1 s genuine
i=0
while ! grep -q '3997711.0.4243' "$TRAP_LOG" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
grep -q '3997711.0.4243' "$TRAP_LOG" || fail "the installation's own trap was not logged"
! grep -q '3997711.0.4242' "$TRAP_LOG" || fail "a trap of another community was logged"
snmp_answers 1.3.6.1.4.1.3997711.1.2.2.0 INTEGER || fail "the server daemon does not answer"

# --- a second start keeps everything that runs -----------------------------------------
cp "$out" "$out.first"
"$demo" start >/dev/null 2>&1 || fail "a second start failed"
status
cmp -s "$out" "$out.first" || fail "a second start changed what runs: $(diff "$out.first" "$out" | tr '\n' ' ')"
rm -f "$out.first"

# --- a daemon that was killed is started again -----------------------------------------
killed=$(pid_of daemon tvgsvrsmuxd)
kill -9 "$killed"
i=0
while [ -n "$(pid_of daemon tvgsvrsmuxd)" ] && [ $i -lt 50 ]; do sleep 0.1; status; i=$((i + 1)); done
[ -z "$(pid_of daemon tvgsvrsmuxd)" ] || fail "status still shows the killed daemon"
"$demo" start >/dev/null 2>&1 || fail "the start after the kill failed"
status
again=$(pid_of daemon tvgsvrsmuxd)
if [ -z "$again" ] || [ "$again" = "$killed" ]; then fail "the killed daemon was not started again"; fi
snmp_answers 1.3.6.1.4.1.3997711.1.2.2.0 INTEGER || fail "the restarted server daemon does not answer"

# --- stop, and stop again --------------------------------------------------------------
"$demo" stop >/dev/null 2>&1 || fail "tools/demo stop failed"
expect_nothing_runs "a stop"
"$demo" stop >/dev/null 2>&1 || fail "a second stop failed"
expect_nothing_runs "a second stop"

# --- a start right after a stop ---------------------------------------------------------
"$demo" start >/dev/null 2>&1 || fail "the start after the stop failed"
"$demo" stop >/dev/null 2>&1 || fail "the stop after that failed"
"$demo" start >/dev/null 2>&1 || fail "a start right after a stop failed"
status
[ -n "$(line_of snmp)" ] || fail "no snmp line after a start right after a stop"
snmp_answers 1.3.6.1.2.1.1.3.0 Timeticks || fail "snmpd does not answer after a start right after a stop"
snmp_answers 1.3.6.1.4.1.3997711.1.2.2.0 INTEGER || fail "the server daemon does not answer after it"
"$demo" stop >/dev/null 2>&1 || fail "the last stop failed"
expect_nothing_runs "the last stop"
echo "demo_test: passed"
