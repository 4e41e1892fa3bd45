#!/bin/sh
# bench/web-static.sh [BUILD_DIR]: requests per second of one static file over HTTP/1.0,
# one connection per request, served by the host program (tvkwebhost with libtvkkrno) and by
# lighttpd as the reference, measured with wrk on loopback in the same run. Prints both
# rates and their ratio (ours / reference); exit status 1 when a run had errors.
#   BENCH_SECONDS      length of each measurement (default 5)
#   BENCH_CONNECTIONS  concurrent connections (default 16)
#   BENCH_THREADS      wrk threads (default 2)
#   BENCH_SIZE         bytes of the file (default 4096)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TVK_BUILD:-$here/build}}
seconds=${BENCH_SECONDS:-5}
connections=${BENCH_CONNECTIONS:-16}
threads=${BENCH_THREADS:-2}
size=${BENCH_SIZE:-4096}
host="$build/web/host/tvkwebhost"
for tool in wrk lighttpd; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bench: $tool is not installed" >&2; exit 2; }
done
[ -x "$host" ] || { echo "bench: $host is not built" >&2; exit 2; }

work=$(mktemp -d /tmp/tvk-bench-XXXXXX)
ours=""
reference=""
cleanup() {
  [ -z "$ours" ] || { kill "$ours" 2>/dev/null || true; wait "$ours" 2>/dev/null || true; }
  [ -z "$reference" ] || { kill "$reference" 2>/dev/null || true; wait "$reference" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A loopback address of this run's own; two ports on it.
address="127.$(( $$ % 200 + 20 )).$(( $$ / 200 % 250 + 1 )).$(( $(date +%s) % 250 + 2 ))"
port_ours=$(( 20000 + $$ % 10000 ))
port_reference=$(( port_ours + 10000 ))

mkdir -p "$work/root/opt/torvek/web"
head -c "$size" /dev/zero | tr '\0' 'x' > "$work/root/opt/torvek/web/page.txt"

TVK_ROOT="$work/root" "$host" -a "$address" -p "$port_ours" -e /opt/torvek/web -n bench \
  -u "$work/url" >"$work/host.log" 2>&1 &
ours=$!

cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/root/opt/torvek/web"
server.bind = "$address"
server.port = $port_reference
server.max-keep-alive-requests = 0
server.errorlog = "$work/lighttpd.log"
mimetype.assign = (".txt" => "text/plain")
CONF
lighttpd -D -f "$work/lighttpd.conf" >"$work/lighttpd.out" 2>&1 &
reference=$!

cat > "$work/request.lua" <<'LUA'
-- HTTP/1.0 without keep-alive: the server closes after every answer.
request = function() return "GET /page.txt HTTP/1.0\r\n\r\n" end
LUA

for i in $(seq 1 100); do
  [ -s "$work/url" ] && break
  sleep 0.05
done
[ -s "$work/url" ] || { echo "bench: the host program did not start" >&2; cat "$work/host.log" >&2; exit 2; }

check() {
  answer=$(curl -s --http1.0 "http://$address:$1/page.txt" | wc -c)
  [ "$answer" -eq "$size" ] || { echo "bench: $2 answered $answer bytes, not $size" >&2; exit 2; }
}
for i in $(seq 1 50); do curl -s -o /dev/null "http://$address:$port_reference/page.txt" && break; sleep 0.05; done
check "$port_ours" tvkwebhost
check "$port_reference" lighttpd

# "rate errors" of one wrk run against the port.
measure() {
  out=$(timeout $((seconds + 20)) wrk -t "$threads" -c "$connections" -d "${seconds}s" \
        -s "$work/request.lua" "http://$address:$1/page.txt" 2>&1) || true
  rate=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  errors=$(echo "$out" | awk '/Socket errors:/ {gsub(",", ""); e += $4 + $6 + $8 + $10} /Non-2xx/ {e += $NF} END {print e + 0}')
  echo "${rate:-0} $errors"
}

set -- $(measure "$port_reference"); ref_rate=$1; ref_errors=$2
set -- $(measure "$port_ours"); our_rate=$1; our_errors=$2
ratio=$(awk -v a="$our_rate" -v b="$ref_rate" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
echo "file $size bytes, HTTP/1.0, one connection per request, $connections connections, ${seconds}s each"
echo "lighttpd    $ref_rate requests/s, $ref_errors errors"
echo "tvkwebhost  $our_rate requests/s, $our_errors errors"
echo "ratio $ratio"
[ "$our_errors" -eq 0 ] && [ "$ref_errors" -eq 0 ]
