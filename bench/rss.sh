#!/bin/sh
# bench/rss.sh [BUILD_DIR]: the resident memory of every process of the system under load.
# Starts the demo installation (tools/demo start) under a root of its own, on a loopback
# address of its own, and lists every process of the system: the SMUX daemons, the agents
# they start (the threshold agent among them), the agents the demo starts, any process
# those fork, and tvkwebhost. For each it prints VmRSS and VmHWM (the peak) from
# /proc/PID/status, the anonymous part (heap, stacks: what the process itself wrote) and
# PSS (the shared library pages divided among the processes that map them) after start-up;
# then it drives RSS_REQUESTS requests to each package's SMUX daemon through snmpd (GETNEXT
# by snmpbulkwalk of the package's subtrees, 50 a message, and GET by snmpget of the
# instances found, 50 a message; the four packages at once) and as many HTTP/1.0 requests
# to tvkwebhost (wrk; the demo's home page, a template, and its login page, without
# cookies), in two halves, and prints the figures again after each half with the growth.
# Verdict per process: "over" when its peak passed RSS_LIMIT_KB; "grows" when the second
# half of the load added more than RSS_TOLERANCE_KB to its RSS (the first half is its
# settling: heap arenas reaching their working size, code pages first touched by a
# request); else "ok". As the floor no process can go below, it builds and runs, in the
# same run, a minimal C++ program (a std::map of std::string read with std::ifstream and
# written to std::cerr, one exception) and a minimal C program, linked the way the system's
# programs are (libstdc++ linked in, libgcc_s, libm and libc shared), and prints their RSS.
# The agents poll at the demo's interval (30 s) during the load, so a load of a minute or
# two covers a few polls only. Exit status 1 when a process is over or grows.
#   RSS_REQUESTS      requests to each SMUX daemon and to the web host (default 100000)
#   RSS_LIMIT_KB      the limit on each process's peak RSS (default 4096)
#   RSS_TOLERANCE_KB  growth over the second half taken as none (default 32: 8 pages)
#   RSS_SETTLE        seconds after the start before the first figures (default 5)
#   RSS_CONNECTIONS   concurrent HTTP connections (default 16)
#   RSS_ONLY          "web": load and list tvkwebhost alone (the installation still starts
#                     whole); for quick turns on the web host's memory
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/lib/pids.sh"
build=$(cd "${1:-${TVK_BUILD:-$here/build}}" && pwd)
requests=${RSS_REQUESTS:-100000}
limit=${RSS_LIMIT_KB:-4096}
tolerance=${RSS_TOLERANCE_KB:-32}
settle=${RSS_SETTLE:-5}
connections=${RSS_CONNECTIONS:-16}
only=${RSS_ONLY:-}
case "$only" in "" | web) ;; *) echo "rss: RSS_ONLY is web or unset" >&2; exit 2 ;; esac
for tool in wrk snmpbulkwalk snmpget c++ cc; do
  command -v "$tool" >/dev/null 2>&1 || { echo "rss: $tool is not installed (tools/setup)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tvk-rss-XXXXXX)
root="$work/root"
background=""
cleanup() {
  for pid in $background; do kill "$pid" 2>/dev/null || true; done
  for pid in $background; do wait "$pid" 2>/dev/null || true; done
  for f in "$work"/wrk.*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  TVK_ROOT="$root" TVK_BUILD="$build" "$here/tools/demo" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The floor: minimal programs, built and measured before the system starts.
cat > "$work/floor.cpp" <<'CPP'
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>
int main(int argc, char** argv) {
  std::map<std::string, std::string> lines;
  std::ifstream in(argv[0]);
  std::string line;
  for (int i = 0; i < 4 && std::getline(in, line); ++i) lines[line] = line + "x";
  try {
    if (argc > 0) throw lines.size();
  } catch (std::size_t n) {
    std::cerr << n << '\n';
  }
  pause();
}
CPP
printf '#include <unistd.h>\nint main(void) { pause(); return 0; }\n' > "$work/floor.c"
sections="-ffunction-sections -fdata-sections -Wl,--gc-sections"
c++ -O2 $sections -static-libstdc++ -shared-libgcc -o "$work/floor_cpp" "$work/floor.cpp"
cc -O2 $sections -o "$work/floor_c" "$work/floor.c"

status_kb() { awk -v k="$2:" '$1 == k { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }
rollup_kb() { awk -v k="$2:" '$1 == k { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# "rss hwm anon pss threads" of a process, in kB but the threads.
figures() {
  echo "$(status_kb "$1" VmRSS) $(status_kb "$1" VmHWM) $(status_kb "$1" RssAnon) $(rollup_kb "$1" Pss) $(status_kb "$1" Threads)"
}

floor_of() {
  "$1" 2>/dev/null &
  floor_pid=$!
  background="$background $floor_pid"
  sleep 0.5
  echo "$(status_kb $floor_pid VmRSS) $(status_kb $floor_pid RssFile) $(status_kb $floor_pid RssAnon)"
  kill "$floor_pid" 2>/dev/null || true
  wait "$floor_pid" 2>/dev/null || true
}
floor_cpp=$(floor_of "$work/floor_cpp")
floor_c=$(floor_of "$work/floor_c")

# A loopback address of this run's own: the installation keeps it (tools/snmpconf), the
# web host listens on it too.
address="127.$(( $$ % 200 + 20 )).$(( $$ / 200 % 250 + 1 )).$(( $(date +%s) % 250 + 2 ))"
"$here/tools/mkroot" "$root" "$build"
"$here/tools/snmpconf" "$root" "$address" >/dev/null
TVK_ROOT="$root" TVK_BUILD="$build" "$here/tools/demo" start > "$work/demo.status"
. "$root/etc/snmp/installation"
state="$root/var/run/demo"
[ -s "$state/web.url" ] || { echo "rss: the web host did not start" >&2; cat "$work/demo.status" >&2; exit 2; }
url=$(cat "$state/web.url")
tool_args="-v2c -c $READ_COMMUNITY -On -t 10 -r 1 $ADDRESS:$SNMP_PORT"
enterprise=1.3.6.1.4.1.3997711

# Each package's subtrees, from its installed object definitions: the objects right below
# the enterprise, but for the SMUX peer identities.
subtrees_of() {
  awk -v e="$enterprise" '$2 ~ /^tvk\.[0-9]+$/ && $2 != "tvk.99" { sub(/^tvk/, e, $2); print $2 }' \
    "$root/opt/torvek/$1/etc/"*.defs
}

# Every package answers (its daemon is connected to snmpd) before the figures are taken.
packages="foundation server storage nic"
[ "$only" = web ] && packages=""
for pkg in $packages; do
  first=$(subtrees_of $pkg | head -n 1)
  i=0
  until snmpbulkwalk $tool_args -Cr5 "$first" 2>/dev/null | grep -q "^\.$first\."; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "rss: the $pkg package does not answer under $first" >&2; exit 2; }
    sleep 0.2
  done
done
sleep "$settle"

# The processes: "name pid" a line. The demo's own, then what each of them started, the
# children of a process under its name with "+".
demo_pids() {
  TVK_ROOT="$root" TVK_BUILD="$build" "$here/tools/demo" status |
    awk '$1 == "daemon" || $1 == "agent" { print $2, $3 }'
  echo "tvkwebhost $(cat "$state/web.pid")"
}
children_of() {
  for child in $(cat "/proc/$2/task/"*/children 2>/dev/null); do
    name=$(cat "/proc/$child/comm" 2>/dev/null) || continue
    [ "$name" = "$1" ] && name="$1+"
    echo "$name $child"
    children_of "$name" "$child"
  done
}
demo_pids | while read -r name pid; do
  [ "$only" = web ] && [ "$name" != tvkwebhost ] && continue
  echo "$name $pid"
  children_of "$name" "$pid"
done > "$work/processes"

snapshot() {
  while read -r name pid; do echo "$name $pid $(figures "$pid")"; done < "$work/processes" > "$work/$1"
}

# One package's share of the load: walks of its subtrees and GETs of what they found, until
# $2 values were asked for. Prints the count of values answered.
snmp_load() {
  pkg=$1 want=$2 asked=0 answered=0
  out="$work/walk.$pkg"
  while [ $asked -lt "$want" ]; do
    for tree in $(subtrees_of "$pkg"); do
      snmpbulkwalk $tool_args -Cr50 "$tree" 2>/dev/null | grep ' = ' > "$out" || true
      n=$(wc -l < "$out")
      asked=$((asked + n)) answered=$((answered + n))
      got=$(cut -d' ' -f1 "$out" | xargs -r -n 50 snmpget $tool_args 2>/dev/null | grep -c ' = ' || true)
      asked=$((asked + n)) answered=$((answered + got))
      [ $asked -lt "$want" ] || break
    done
  done
  echo "$answered"
}

cat > "$work/load.lua" <<'LUA'
-- HTTP/1.0, one connection a request, no cookies. Each thread stops after its share and
-- leaves a file in RSS_MARKS; wrk itself runs for its duration, so the script ends it
-- once every thread has stopped.
local paths = { "/", "/tvklogin.htm" }
local threads = 0
setup = function(thread)
  threads = threads + 1
  thread:set("id", threads)
end
local sent, done = 0, 0
local share = tonumber(os.getenv("RSS_SHARE"))
request = function()
  sent = sent + 1
  return "GET " .. paths[sent % #paths + 1] .. " HTTP/1.0\r\n\r\n"
end
response = function(status)
  done = done + 1
  if done == share then
    io.open(os.getenv("RSS_MARKS") .. "/" .. id, "w"):close()
    wrk.thread:stop()
  end
end
LUA

web_threads=2
# "answered errors" of a run of wrk asking for $1 pages; $2 names the run.
web_load() {
  marks="$work/marks.$2"
  mkdir -p "$marks"
  RSS_MARKS=$marks RSS_SHARE=$(( ($1 + web_threads - 1) / web_threads )) \
    wrk -t "$web_threads" -c "$connections" -d 3600s -s "$work/load.lua" "$url" > "$work/wrk.$2" 2>&1 &
  wrk_pid=$!
  echo $wrk_pid > "$work/wrk.$2.pid"
  while kill -0 $wrk_pid 2>/dev/null && [ "$(ls "$marks" | wc -l)" -lt $web_threads ]; do sleep 0.2; done
  kill -INT $wrk_pid 2>/dev/null || true
  wait $wrk_pid || true
  rm -f "$work/wrk.$2.pid"
  awk '/ requests in / { done = $1 }
    /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
    /Non-2xx/ { errors += $NF }
    END { printf "%d %d\n", done, errors }' "$work/wrk.$2"
}

# Half the load: every package and the web host at once.
load_half() {
  n=$(( requests / 2 ))
  started=$(date +%s)
  pids=""
  for pkg in $packages; do
    snmp_load $pkg $n > "$work/answered.$pkg.$1" &
    pids="$pids $!"
  done
  web_load $n "$1" > "$work/answered.web.$1" &
  pids="$pids $!"
  background="$background $pids"
  for pid in $pids; do wait "$pid"; done
  background=""
  echo "load $1: $(( $(date +%s) - started )) s; SNMP values answered:" \
    "$(for pkg in $packages; do printf '%s %s ' $pkg "$(cat "$work/answered.$pkg.$1")"; done)" \
    "; HTTP answered, errors: $(cat "$work/answered.web.$1")"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); installation $ADDRESS, web $url"
set -- $floor_cpp
echo "floor: minimal C++ program (libstdc++ linked in; libm, libgcc_s, libc) $1 kB RSS, $2 kB of it library and program pages, $3 kB anonymous"
set -- $floor_c
echo "floor: minimal C program (libc) $1 kB RSS, $2 kB of it library and program pages, $3 kB anonymous"
snapshot start
load_half 1
snapshot half
load_half 2
snapshot end
for pkg in $packages; do
  [ "$(cat "$work/answered.$pkg.1")" -gt 0 ] && [ "$(cat "$work/answered.$pkg.2")" -gt 0 ] ||
    { echo "rss: the $pkg package answered nothing" >&2; exit 2; }
done

echo "kB; start: after start-up; half, end: after each half of $requests requests; anon: RssAnon; pss: Pss; thr: threads"
echo "verdict: over when the peak (hwm) passed $limit kB, grows when the second half added more than $tolerance kB of RSS"
printf '%-14s %7s | %6s %6s %5s | %6s %6s %5s | %6s %6s %5s %5s %3s | %6s %6s | %s\n' \
  process pid rss hwm anon rss hwm anon rss hwm anon pss thr total 2nd verdict
printf '%-14s %7s | %-19s | %-19s | %-29s | %-13s |\n' "" "" start half end growth
worst=0
paste -d' ' "$work/start" "$work/half" "$work/end" > "$work/all"
while read -r name pid r0 h0 a0 _ _ _ _ r1 h1 a1 _ _ _ _ r2 h2 a2 p2 t2; do
  verdict=ok
  [ "$h2" -le "$limit" ] || verdict=over
  pid_alive "$pid" || verdict=ended
  if [ $((r2 - r1)) -gt "$tolerance" ]; then
    [ "$verdict" = ok ] && verdict=grows || verdict="$verdict, grows"
  fi
  [ "$verdict" = ok ] || worst=1
  printf '%-14s %7s | %6s %6s %5s | %6s %6s %5s | %6s %6s %5s %5s %3s | %+6d %+6d | %s\n' \
    "$name" "$pid" "$r0" "$h0" "$a0" "$r1" "$h1" "$a1" "$r2" "$h2" "$a2" "$p2" "$t2" $((r2 - r0)) $((r2 - r1)) "$verdict"
done < "$work/all"
exit $worst
