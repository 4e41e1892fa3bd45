#!/bin/sh
# bench/web-static.sh [BUILD_DIR]: one static file over HTTP/1.0, one connection per request,
# served by the host program (tvkwebhost with libtvkkrno) and, as references in the same
# run, by lighttpd and by nginx with one worker and with a worker per core. For each number
# of concurrent connections and each server it prints requests/s, socket errors and non-2xx
# answers, the 99th percentile of the latency, the server's CPU time (user + system,
# every process of it) per request and how often its threads slept per request (voluntary
# context switches); then the host program's ratios against nginx with one worker. Each
# figure is the median of the runs; the runs take turns, so that a machine
# whose load changes treats every server alike. Exit status 1 when the host program had
# errors.
#   BENCH_SECONDS      length of each measurement (default 5)
#   BENCH_CONNECTIONS  concurrent connections, a list (default "16 64 256 1000")
#   BENCH_RUNS         measurements per server and connection count (default 3)
#   BENCH_THREADS      wrk threads (default 2)
#   BENCH_SIZE         bytes of the file (default 4096)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TVK_BUILD:-$here/build}}
seconds=${BENCH_SECONDS:-5}
levels=${BENCH_CONNECTIONS:-16 64 256 1000}
runs=${BENCH_RUNS:-3}
threads=${BENCH_THREADS:-2}
size=${BENCH_SIZE:-4096}
host="$build/web/host/tvkwebhost"
for tool in wrk lighttpd nginx; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bench: $tool is not installed (tools/setup)" >&2; exit 2; }
done
[ -x "$host" ] || { echo "bench: $host is not built" >&2; exit 2; }
ulimit -n 16384 2>/dev/null || true

work=$(mktemp -d /tmp/tvk-bench-XXXXXX)
chmod 755 "$work"
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A loopback address of this run's own; a port per server on it.
address="127.$(( $$ % 200 + 20 )).$(( $$ / 200 % 250 + 1 )).$(( $(date +%s) % 250 + 2 ))"
base_port=$(( 20000 + $$ % 9000 ))
port_tvkwebhost=$base_port
port_lighttpd=$(( base_port + 10000 ))
port_nginx1=$(( base_port + 20000 ))
port_nginxauto=$(( base_port + 30000 ))
servers="tvkwebhost lighttpd nginx1 nginxauto"

docs="$work/root/opt/torvek/web"
mkdir -p "$docs"
head -c "$size" /dev/zero | tr '\0' 'x' > "$docs/page.txt"
chmod -R a+rX "$work/root"

TVK_ROOT="$work/root" "$host" -a "$address" -p "$port_tvkwebhost" -e /opt/torvek/web -n bench \
  -u "$work/url" >"$work/host.log" 2>&1 &
pid_tvkwebhost=$!
pids="$pids $pid_tvkwebhost"

cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$docs"
server.bind = "$address"
server.port = $port_lighttpd
server.max-keep-alive-requests = 0
server.max-fds = 16384
server.max-connections = 8192
server.listen-backlog = 1024
server.errorlog = "$work/lighttpd.log"
mimetype.assign = (".txt" => "text/plain")
CONF
lighttpd -D -f "$work/lighttpd.conf" >"$work/lighttpd.out" 2>&1 &
pid_lighttpd=$!
pids="$pids $pid_lighttpd"

# nginx in the foreground with its master; WORKERS is 1 or auto.
start_nginx() {
  name=$1 workers=$2 port=$3
  mkdir -p "$work/$name"
  cat > "$work/$name/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $workers;
user root;
pid $work/$name/nginx.pid;
error_log $work/$name/error.log;
worker_rlimit_nofile 16384;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_timeout 0;
  default_type text/plain;
  client_body_temp_path $work/$name/body;
  proxy_temp_path $work/$name/proxy;
  fastcgi_temp_path $work/$name/fastcgi;
  uwsgi_temp_path $work/$name/uwsgi;
  scgi_temp_path $work/$name/scgi;
  server {
    listen $address:$port backlog=1024;
    root $docs;
  }
}
CONF
  nginx -p "$work/$name" -c "$work/$name/nginx.conf" >"$work/$name/out" 2>&1 &
}
start_nginx nginx1 1 "$port_nginx1"
pid_nginx1=$!
start_nginx nginxauto auto "$port_nginxauto"
pid_nginxauto=$!
pids="$pids $pid_nginx1 $pid_nginxauto"

cat > "$work/request.lua" <<'LUA'
-- HTTP/1.0 without keep-alive: the server closes after every answer.
request = function() return "GET /page.txt HTTP/1.0\r\n\r\n" end
LUA

for i in $(seq 1 100); do
  [ -s "$work/url" ] && break
  sleep 0.05
done
[ -s "$work/url" ] || { echo "bench: the host program did not start" >&2; cat "$work/host.log" >&2; exit 2; }

port_of() { eval "echo \$port_$1"; }
pid_of() { eval "echo \$pid_$1"; }

for server in $servers; do
  port=$(port_of "$server")
  answer=0
  for i in $(seq 1 50); do
    answer=$(curl -s --http1.0 "http://$address:$port/page.txt" | wc -c) || answer=0
    [ "$answer" -eq "$size" ] && break
    sleep 0.1
  done
  [ "$answer" -eq "$size" ] || { echo "bench: $server answered $answer bytes, not $size" >&2; exit 2; }
done

# Clock ticks of user and system time of the process and its children (nginx's workers).
cpu_ticks() {
  total=0
  for pid in $1 $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    [ -r "/proc/$pid/stat" ] || continue
    t=$(sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')
    total=$((total + t))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)

# Times the threads of the process and its children gave up the CPU to wait (in accept, on a
# lock, for a wake-up): each such sleep costs a wake-up later.
sleeps() {
  for pid in $1 $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    cat "/proc/$pid/task/"*/status 2>/dev/null
  done | awk '$1 == "voluntary_ctxt_switches:" { total += $2 } END { print total + 0 }'
}

# "rate errors p99-ms cpu-us-per-request sleeps-per-request" of one wrk run against the server.
measure() {
  server=$1 connections=$2
  pid=$(pid_of "$server")
  before=$(cpu_ticks "$pid")
  slept=$(sleeps "$pid")
  out=$(timeout $((seconds + 30)) wrk --latency -t "$threads" -c "$connections" -d "${seconds}s" \
        -s "$work/request.lua" "http://$address:$(port_of "$server")/page.txt" 2>&1) || true
  after=$(cpu_ticks "$pid")
  slept=$(( $(sleeps "$pid") - slept ))
  echo "$out" | awk -v ticks=$((after - before)) -v hz="$ticks_per_second" -v slept="$slept" '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v + 0
    }
    /^Requests\/sec:/ { rate = $2 }
    / requests in / { done = $1 }
    /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
    /Non-2xx/ { errors += $NF }
    $1 == "99%" { p99 = ms($2) }
    END {
      cpu = done > 0 ? ticks / hz * 1000000 / done : 0
      printf "%s %d %.2f %.1f %.3f\n", rate + 0, errors, p99, cpu, (done > 0 ? slept / done : 0)
    }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print v[int((NR + 1) / 2)] }'; }

echo "file $size bytes, HTTP/1.0, one connection per request, ${seconds}s per measurement, median of $runs"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-11s %12s %8s %10s %14s %15s\n' conns server "requests/s" errors "p99 ms" "cpu us/request" "sleeps/request"
status=0
for connections in $levels; do
  : > "$work/results"
  for run in $(seq 1 "$runs"); do
    for server in $servers; do
      echo "$server $(measure "$server" "$connections")" >> "$work/results"
    done
  done
  for server in $servers; do
    figures=$(grep "^$server " "$work/results")
    rate=$(echo "$figures" | awk '{print $2}' | median)
    errors=$(echo "$figures" | awk '{print $3}' | sort -n | tail -n 1)
    p99=$(echo "$figures" | awk '{print $4}' | median)
    cpu=$(echo "$figures" | awk '{print $5}' | median)
    slept=$(echo "$figures" | awk '{print $6}' | median)
    printf '%-6s %-11s %12s %8s %10s %14s %15s\n' "$connections" "$server" "$rate" "$errors" "$p99" "$cpu" "$slept"
    eval "rate_$server=$rate cpu_$server=$cpu"
    [ "$server" = tvkwebhost ] && [ "$errors" -ne 0 ] && status=1
  done
  awk -v c="$connections" -v r="$rate_tvkwebhost" -v n="$rate_nginx1" -v a="$cpu_tvkwebhost" -v b="$cpu_nginx1" \
    'BEGIN { printf "%-6s ratio tvkwebhost/nginx1: requests/s %.2f, cpu per request %.2f\n", c, (n > 0 ? r / n : 0), (b > 0 ? a / b : 0) }'
done
echo "errors: the most of any run"
exit $status
