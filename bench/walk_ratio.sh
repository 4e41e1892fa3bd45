#!/bin/sh
# walk_ratio.sh [BUILD_DIR] [ROWS...]: in one run against one snmpd, for each table size
# (default 1000 and 20000 rows, 3 columns), times a walk (GETNEXT by GETNEXT, snmpwalk
# -v2c) of the table that the skeleton agent keeps in registry files and the server SMUX
# daemon serves, and a walk of a table snmpd serves itself, and prints for each size the
# time per value of each, their ratio, the SMUX daemon's and snmpd's CPU per value and the
# daemon's system calls per value; then how the daemon's CPU per value at the largest size
# compares with that at the smallest. Figures are medians over REPEATS pairs of walks
# (default 3), each pair run back to back. The reference is
# snmpd's hrSWInstalledTable (one row per installed package: the largest plain table of a
# Debian machine, near the 3000 values); snmpd's whole MIB-II is no fair reference, as some
# of its groups take milliseconds a value. The system calls are counted by strace -c
# during one more walk of the first column (strace slows that walk; it is not timed).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- 1000 20000
sizes="$*"
repeats=${REPEATS:-3}
root=$(mktemp -d /tmp/tvk-bench-XXXXXX)
daemon_pid=

stop_daemon() {
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null || true
    i=0
    while kill -0 "$daemon_pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    daemon_pid=
  fi
}

cleanup() {
  stop_daemon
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
: > "$root/opt/torvek/mailcfg"
"$here/tools/snmpctl" start "$root"

table=1.3.6.1.4.1.3997711.1.99.2
tool_args="-v2c -c $READ_COMMUNITY -On -M $root/var/lib/snmp/mibs -m ALL -t 5 -r 0 $ADDRESS:$SNMP_PORT"

# The daemon with the skeleton agent keeping rows 1 to $1, once they all answer.
start_daemon() {
  rm -rf "$root/var/spool/torvek/server/registry/skeleton"
  printf 'agent "/opt/torvek/server/bin/tvgskeletond" "-p" 300 "-n" "1-%s";\ndebug 0;\n' "$1" > "$etc/config"
  (cd "$etc" && TVK_ROOT="$root" TVK_SMUX_ADDR="$ADDRESS:$SMUX_PORT" TVK_SNMP_ADDR="$ADDRESS:$SNMP_PORT" \
    TVK_SMUX_STOP_PAUSE_MS=100 TVK_SMUX_RETRY_MS=500 exec "$root/opt/torvek/server/bin/tvgsvrsmuxd" > "$root/var/log/smuxd.log" 2>&1) &
  daemon_pid=$!
  i=0
  until snmpget $tool_args "$table.1.1.$1" 2>/dev/null | grep -q INTEGER; do
    i=$((i + 1))
    [ $i -lt 600 ] || { echo "walk_ratio: the skeleton's rows do not answer" >&2; snmpget $tool_args "$table.1.1.$1" >&2; tail -3 "$root/var/log/snmpd.log" >&2; cat "$root/var/log/smuxd.log" >&2; exit 1; }
    sleep 0.1
  done
  # The steady state: a listing of rows is kept once its directory is 2 s unchanged, and
  # read anew on every request until then.
  sleep 3
}

now_ns() { date +%s%N; }
# Nanoseconds the threads of process $1 have run on a CPU (utime+stime in ticks without
# schedstat).
cpu_ns() {
  if [ -r "/proc/$1/schedstat" ]; then
    cat /proc/"$1"/task/*/schedstat | awk '{ t += $1 } END { printf "%.0f\n", t }'
  else
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0f\n", ($14 + $15) * 1e9 / hz }' "/proc/$1/stat"
  fi
}
# One timed walk: "values nanoseconds daemon-cpu-nanoseconds snmpd-cpu-nanoseconds".
timed_walk() {
  snmpd_pid=$(cat "$root/var/run/snmpd.pid")
  cpu0=$(cpu_ns "$daemon_pid") snmpd0=$(cpu_ns "$snmpd_pid")
  start=$(now_ns)
  n=$(snmpwalk $tool_args "$1" 2>/dev/null | grep -c ' = ')
  end=$(now_ns)
  cpu1=$(cpu_ns "$daemon_pid") snmpd1=$(cpu_ns "$snmpd_pid")
  echo "$n $((end - start)) $((cpu1 - cpu0)) $((snmpd1 - snmpd0))"
}
# System calls of the daemon per value during a walk of $1 (empty without strace, or when it
# cannot attach).
syscalls_per_value() {
  command -v strace > /dev/null || return 0
  out="$root/strace.out"
  strace -c -f -q -o "$out" -p "$daemon_pid" 2>/dev/null &
  tracer=$!
  sleep 1  # strace is attached once it is running; give it the moment
  n=$(snmpwalk $tool_args "$1" 2>/dev/null | grep -c ' = ')
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  [ -s "$out" ] || return 0
  # The total per value, then each call's share (in strace's order, by time spent).
  awk -v n="$n" '$NF == "total" { total = $4; next } $1 ~ /^[0-9.]+$/ && $4 / n >= 0.01 {
    list = list sep $NF " " sprintf("%.2f", $4 / n); sep = ", " } END {
    printf "%.2f (%s)\n", total / n, list }' "$out"
}

# One line per size: rows, then the medians over the pairs of walks (per value: SMUX walk
# time, snmpd table walk time, their ratio, daemon CPU, snmpd CPU in each), then the calls.
results="$root/results"
: > "$results"
for rows in $sizes; do
  start_daemon "$rows"
  timed_walk "$table" > /dev/null  # warms both sides' caches
  pairs="$root/pairs"
  : > "$pairs"
  r=0
  # Each pair of walks back to back, so that a change of the machine's load touches both.
  while [ $r -lt "$repeats" ]; do
    echo "$(timed_walk "$table") $(timed_walk 1.3.6.1.2.1.25.6.3)" >> "$pairs"
    r=$((r + 1))
  done
  calls=$(syscalls_per_value "$table.1.1")
  awk -v rows="$rows" -v calls="${calls:-not counted (strace missing or not allowed to attach)}" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; values = $1; native = $5
      smux[n] = $2 / $1 / 1000; own[n] = $6 / $5 / 1000; ratio[n] = smux[n] / own[n]
      cpu[n] = $3 / $1 / 1000; snmpd_smux[n] = $4 / $1 / 1000; snmpd_own[n] = $8 / $5 / 1000 }
    END { printf "%d %d %d %.1f %.1f %.2f %.1f %.1f %.1f|%s\n", rows, values, native, median(smux, n), median(own, n),
          median(ratio, n), median(cpu, n), median(snmpd_smux, n), median(snmpd_own, n), calls }' "$pairs" >> "$results"
  stop_daemon
done

awk -F'|' -v repeats="$repeats" '{
  split($1, f, " ");
  printf "%d rows: registry table through SMUX: %d values, %.1f us a value\n", f[1], f[2], f[4];
  printf "%d rows: snmpd'\''s hrSWInstalledTable:  %d values, %.1f us a value\n", f[1], f[3], f[5];
  printf "%d rows: ratio (per value): %.2f\n", f[1], f[6];
  printf "%d rows: SMUX daemon CPU per value: %.1f us\n", f[1], f[7];
  printf "%d rows: snmpd CPU per value: %.1f us through SMUX, %.1f us of its own table\n", f[1], f[8], f[9];
  printf "%d rows: SMUX daemon system calls per value: %s\n", f[1], $2;
  if (NR == 1) { first = f[7]; first_rows = f[1] }
  last = f[7]; last_rows = f[1];
} END {
  if (NR > 1) printf "daemon CPU per value, %d rows against %d: %.2f\n", last_rows, first_rows, last / first;
  printf "(medians of %d pairs of walks, each pair back to back)\n", repeats;
}' "$results"
