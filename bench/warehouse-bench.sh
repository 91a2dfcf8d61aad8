#!/usr/bin/env bash
# Warehouse benchmarks (figures, not pass/fail): uploads per second with p50/p99 for 1920x1080
# screenshots at 1, 16 and 64 clients; the JSON API's uploads against /upload2.php's; raw-image
# GETs per second against nginx serving the same file from disk in the same run; raw GETs at 16
# clients while 16 clients upload (the GETs' p99 says whether uploads hold them up); the server's
# resident memory over 10,000 uploads.
#   bench/warehouse-bench.sh [UPLOADS_FOR_MEMORY]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
MEMORY_UPLOADS=${1:-10000}
# NOBUILD=1 measures what is built.
source "$ROOT/scripts/lib/steps.sh"
build_preset native tivolen-warehouse warehouse_load >/dev/null
# WAREHOUSE_BIN: another build of the program to measure (an older one, for a comparison).
BIN=${WAREHOUSE_BIN:-build/native/tivolen-warehouse}
LOAD=build/native/bench/warehouse/warehouse_load
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "machine: $(nproc) cores; $(uptime)"
$LOAD png "$WORK/shot.png" 1920 1080
echo "screenshot: 1920x1080, $(stat -c %s "$WORK/shot.png") bytes"

start_server() {  # $1: data folder
  rm -f "$WORK/port"
  # In a session of its own, as nginx puts itself when it starts and as a service runs: the
  # scheduler groups each session's threads (autogroup), so a server left in this script's
  # session would share one group's CPU with the load generator's threads while nginx has a
  # group to itself.
  setsid "$BIN" serve --listen 127.0.0.1:0 --port-file "$WORK/port" --data "$1" --rate-limit 0 --daily-quota-mb 0 \
    --access-log off --threads "${THREADS:-8}" --max-connections-per-address 1000 >"$WORK/server.log" 2>&1 &
  SERVER=$!
  PIDS+=("$SERVER")
  for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
  PORT=$(cat "$WORK/port")
}
rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$SERVER/status"; }

start_server "$WORK/data"
$LOAD upload "$PORT" "$WORK/shot.png" 1 20 >/dev/null   # warm up
for clients in ${UPLOAD_CLIENTS:-1 16 64}; do
  $LOAD upload "$PORT" "$WORK/shot.png" "$clients" $((clients == 1 ? 100 : 400))
done

# The JSON API (with an upload token) against Tivolen's /upload2.php at 16 clients, in turns on
# the same server, so that a change in the machine's other load does not favour one side.
TOKEN=$("$BIN" token add bench --data "$WORK/data" 2>/dev/null)
for round in $(seq "${API_ROUNDS:-3}"); do
  $LOAD upload "$PORT" "$WORK/shot.png" 16 400 | tee -a "$WORK/tivolen-uploads"
  $LOAD api-upload "$PORT" "$WORK/shot.png" 16 400 "$TOKEN" | tee -a "$WORK/api-uploads"
done
rate() { sed -n 's/.*rate=\([0-9.]*\).*/\1/p' "$1" | awk '{n += $1; k++} END {print n / k}'; }
awk -v t="$(rate "$WORK/tivolen-uploads")" -v a="$(rate "$WORK/api-uploads")" \
  'BEGIN {printf "uploads at 16 clients: /api/v1/upload %.1f/s, /upload2.php %.1f/s, ratio %.2f\n", a, t, a / t}'

# Raw GETs: the warehouse and nginx serve the same stored file.
ID=$(find "$WORK/data/images" -name '*.png' ! -name '*.t.png' -printf '%f\n' -quit)
ID=${ID%.png}
NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# Workers run as this user, so they can read the warehouse's files. As many workers as the
# warehouse has event loops (one per online core, as std::thread::hardware_concurrency counts
# them), so that neither side gets more threads to serve with.
LOOPS=$(getconf _NPROCESSORS_ONLN)
echo "event loops: $LOOPS (nginx workers: $LOOPS)"
cat > "$WORK/nginx.conf" <<CONF
user $(id -un);
worker_processes $LOOPS;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  # The warehouse keeps a connection for any number of requests; nginx's default closes it
  # after 1000, and the reconnects would count against nginx.
  keepalive_requests 1000000;
  client_body_temp_path $WORK/nginx-tmp;
  proxy_temp_path $WORK/nginx-tmp;
  fastcgi_temp_path $WORK/nginx-tmp;
  uwsgi_temp_path $WORK/nginx-tmp;
  scgi_temp_path $WORK/nginx-tmp;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location /i/ { alias $WORK/data/images/; }
  }
}
CONF
mkdir -p "$WORK/nginx-tmp"
nginx -c "$WORK/nginx.conf" -e "$WORK/nginx-error.log" 2>/dev/null || nginx -c "$WORK/nginx.conf"
for _ in $(seq 50); do [ -s "$WORK/nginx.pid" ] && break; sleep 0.1; done
# Taken in turns, so that a change in the machine's other load does not favour one side.
ROUNDS=${GET_ROUNDS:-4}
for round in $(seq "$ROUNDS"); do
  echo -n "warehouse "; $LOAD get "$PORT" "/i/$ID.png" 16 5 | tee -a "$WORK/get-warehouse"
  echo -n "nginx     "; $LOAD get "$NGINX_PORT" "/i/$ID.png" 16 5 | tee -a "$WORK/get-nginx"
done
requests() { sed -n 's/.*requests=\([0-9]*\).*/\1/p' "$1" | awk '{n += $1} END {print n}'; }
awk -v w="$(requests "$WORK/get-warehouse")" -v n="$(requests "$WORK/get-nginx")" -v s=$((ROUNDS * 5)) \
  'BEGIN {printf "raw GETs: warehouse %.0f/s, nginx %.0f/s, ratio %.2f\n", w / s, n / s, w / n}'
kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true

# Raw GETs while uploads run, on the warehouse alone.
for round in $(seq "${MIXED_ROUNDS:-3}"); do
  $LOAD mixed "$PORT" "$WORK/shot.png" "/i/$ID.png" 16 16 5
done

# Memory over many uploads, in steps.
kill "$SERVER"; wait "$SERVER" 2>/dev/null || true
rm -rf "$WORK/data"
start_server "$WORK/data2"
echo "memory after start: $(rss)"
step=$((MEMORY_UPLOADS / 5))
for i in 1 2 3 4 5; do
  $LOAD upload "$PORT" "$WORK/shot.png" 16 "$step" >/dev/null
  echo "memory after $((i * step)) uploads: $(rss)"
done
kill "$SERVER"; wait "$SERVER" 2>/dev/null || true
