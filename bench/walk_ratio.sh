#!/bin/sh
# walk_ratio.sh [BUILD_DIR] [ROWS]: in one run against one snmpd, times a walk (GETNEXT by
# GETNEXT, snmpwalk -v2c) of a table of ROWS rows (default 1000, 3 columns) that the skeleton
# agent keeps in registry files and the server SMUX daemon serves, and a walk of a table
# snmpd serves itself, and prints the time per value of each and their ratio. The reference
# is snmpd's hrSWInstalledTable (one row per installed package: the largest plain table of a
# Debian machine, near the 3000 values); snmpd's whole MIB-II is no fair reference, as some
# of its groups take milliseconds a value.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
rows=${2:-1000}
root=$(mktemp -d /tmp/tvk-bench-XXXXXX)
daemon_pid=

cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null || true
    i=0
    while kill -0 "$daemon_pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  fi
  "$here/tools/snmpctl" stop "$root" >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT INT TERM

"$here/tools/mkroot" "$root" "$build"
"$here/tools/snmpconf" "$root" >/dev/null
. "$root/etc/snmp/installation"
etc="$root/opt/torvek/server/etc"
fixtures="$here/tests/e2e/harness/fixtures"
sed 's/SUBTREE/tvkStdEquipment/' "$fixtures/skeleton.defs" >> "$etc/tvgsvrsmuxd.defs"
sed 's#REGISTRY#/var/spool/torvek/server/registry#' "$fixtures/skeleton.registry.mib" >> "$etc/registry.mib"
ln -sf "$build/agents/skeleton/tvgskeletond_server" "$root/opt/torvek/server/bin/tvgskeletond"
printf 'agent "/opt/torvek/server/bin/tvgskeletond" "-p" 300 "-n" "1-%s";\ndebug 0;\n' "$rows" > "$etc/config"
: > "$root/opt/torvek/mailcfg"

"$here/tools/snmpctl" start "$root"
(cd "$etc" && TVK_ROOT="$root" TVK_SMUX_ADDR="$ADDRESS:$SMUX_PORT" TVK_SNMP_ADDR="$ADDRESS:$SNMP_PORT" \
  TVK_SMUX_STOP_PAUSE_MS=100 TVK_SMUX_RETRY_MS=500 exec "$root/opt/torvek/server/bin/tvgsvrsmuxd" > "$root/var/log/smuxd.log" 2>&1) &
daemon_pid=$!

table=1.3.6.1.4.1.3997711.1.99.2
tool_args="-v2c -c $READ_COMMUNITY -On -M $root/var/lib/snmp/mibs -m ALL -t 5 -r 0 $ADDRESS:$SNMP_PORT"
i=0
until snmpget $tool_args "$table.1.1.$rows" 2>/dev/null | grep -q INTEGER; do
  i=$((i + 1))
  [ $i -lt 300 ] || { echo "walk_ratio: the skeleton's rows do not answer" >&2; snmpget $tool_args "$table.1.1.$rows" >&2; tail -3 "$root/var/log/snmpd.log" >&2; cat "$root/var/log/smuxd.log" >&2; exit 1; }
  sleep 0.1
done

now_ns() { date +%s%N; }
# One timed walk: "values nanoseconds".
timed_walk() {
  start=$(now_ns)
  n=$(snmpwalk $tool_args "$1" 2>/dev/null | grep -c ' = ')
  end=$(now_ns)
  echo "$n $((end - start))"
}

timed_walk "$table" > /dev/null  # warms both sides' caches
set -- $(timed_walk "$table")
smux_values=$1 smux_ns=$2
set -- $(timed_walk 1.3.6.1.2.1.25.6.3)
native_values=$1 native_ns=$2

awk -v sv="$smux_values" -v sn="$smux_ns" -v nv="$native_values" -v nn="$native_ns" 'BEGIN {
  su = sn / sv / 1000; nu = nn / nv / 1000;
  printf "registry table through SMUX: %d values in %.3f s, %.1f us a value\n", sv, sn / 1e9, su;
  printf "snmpd'\''s hrSWInstalledTable:  %d values in %.3f s, %.1f us a value\n", nv, nn / 1e9, nu;
  printf "ratio (per value): %.2f\n", su / nu;
}'
