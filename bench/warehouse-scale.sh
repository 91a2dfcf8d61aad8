#!/usr/bin/env bash
# Upload throughput of the warehouse in its three shapes, in one run on this machine (figures,
# not pass/fail), with the load generator of bench/warehouse-bench.sh:
#   embedded x1   one instance, SQLite and files in its data folder (the default)
#   shared x1     one instance over PostgreSQL + Ceph's S3 gateway
#   shared x2     two instances over the same stores behind haproxy
# 1920x1080 screenshots, each upload on a connection of its own as Tivolen sends it. Starts
# every server it needs in a temporary folder (scripts/stages/scale-servers) and stops exactly those.
#   bench/warehouse-scale.sh [UPLOADS] [CLIENTS...]      (defaults: 400 uploads at 16 and 64)
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
UPLOADS=${1:-400}
shift || true
CLIENTS=("${@:-16 64}")
read -r -a CLIENTS <<< "${CLIENTS[*]}"
# NOBUILD=1 measures what is built.
source "$ROOT/scripts/lib/steps.sh"
build_preset native tivolen-warehouse warehouse_load >/dev/null || exit 1
BIN=build/native/tivolen-warehouse
LOAD=build/native/bench/warehouse/warehouse_load

WORK=$(mktemp -d /tmp/tivolen-bench.XXXXXX)
chmod 755 "$WORK"  # the database runs as nobody and must reach its folder inside
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  "$ROOT/scripts/stages/scale-servers" stop "$WORK/servers"
  rm -rf "$WORK"
}
trap cleanup EXIT
"$ROOT/scripts/stages/scale-servers" start "$WORK/servers" >/dev/null || exit 1
source "$WORK/servers/env"

# Starts an instance named $1 with the further options; sets PORT.
instance() {
  local name=$1
  shift
  mkdir -p "$WORK/$name"
  "$BIN" serve --listen 127.0.0.1:0 --port-file "$WORK/$name/port" --data "$WORK/$name/data" \
    --rate-limit 0 --daily-quota-mb 0 --max-connections-per-address 1000 --access-log off \
    --threads "${THREADS:-8}" "$@" > "$WORK/$name/log" 2>&1 &
  PIDS+=($!)
  local i
  for i in $(seq 1 300); do [ -s "$WORK/$name/port" ] && break; sleep 0.1; done
  PORT=$(cat "$WORK/$name/port")
}

measure() {  # $1: label, $2: port
  local c
  "$LOAD" upload "$2" "$WORK/shot.png" 4 20 >/dev/null  # warm up: connections, pools
  for c in "${CLIENTS[@]}"; do
    printf '%-26s ' "$1"
    "$LOAD" upload "$2" "$WORK/shot.png" "$c" "$UPLOADS"
  done
}

echo "machine: $(nproc) cores; $(uptime)"
"$LOAD" png "$WORK/shot.png" 1920 1080
echo "screenshot: 1920x1080, $(stat -c %s "$WORK/shot.png") bytes"

instance embedded
measure "embedded x1" "$PORT"

instance shared1 --db "$TIVOLEN_PG_URL" --blobs "$TIVOLEN_S3_URL"
one=$PORT
measure "shared x1" "$one"

instance shared2 --db "$TIVOLEN_PG_URL" --blobs "$TIVOLEN_S3_URL"
two=$PORT
proxy=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$ROOT/scripts/stages/scale-servers" haproxy-start "$WORK/servers" "$proxy" "127.0.0.1:$one" "127.0.0.1:$two" || exit 1
measure "shared x2 behind haproxy" "$proxy"
echo "after: $(uptime)"
