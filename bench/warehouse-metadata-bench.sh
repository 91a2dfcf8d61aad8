#!/usr/bin/env bash
# What removing metadata costs an upload (figures, not pass/fail): a 1920x1080 screenshot with
# text, time, XMP and EXIF chunks right after IHDR (the dearest place: every byte after them is
# moved down) uploaded to a default server, which cuts them, and to one with --keep-metadata,
# which stores the file as sent; one client, rounds taken in turns so that the machine's load
# falls on both alike.
#   bench/warehouse-metadata-bench.sh [ROUNDS] [UPLOADS_PER_ROUND]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
ROUNDS=${1:-6}
PER_ROUND=${2:-100}
# NOBUILD=1 measures what is built.
source "$ROOT/scripts/lib/steps.sh"
build_preset native tivolen-warehouse warehouse_load >/dev/null
BIN=build/native/tivolen-warehouse
LOAD=build/native/bench/warehouse/warehouse_load
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "machine: $(nproc) cores; $(uptime)"
$LOAD png "$WORK/shot.png" 1920 1080
python3 - "$WORK/shot.png" "$WORK/meta.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
meta = (chunk(b"tEXt", b"Software\0Greenshot 1.2.10") + chunk(b"tIME", bytes([7, 234, 1, 3, 8, 0, 0])) +
        chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + b" " * 2000 +
              b"</x:xmpmeta>") +
        chunk(b"eXIf", b"MM\0*\0\0\0\x08\0\0\0\0\0\0"))
open(sys.argv[2], "wb").write(data[:33] + meta + data[33:])
PY
echo "screenshot: 1920x1080, $(stat -c %s "$WORK/meta.png") bytes with $(( $(stat -c %s "$WORK/meta.png") - $(stat -c %s "$WORK/shot.png") )) of metadata"

start_server() {  # $1: name, then options; sets PORT_<name>
  rm -f "$WORK/$1.port"
  setsid "$BIN" serve --listen 127.0.0.1:0 --port-file "$WORK/$1.port" --data "$WORK/$1" --rate-limit 0 \
    --daily-quota-mb 0 --access-log off "${@:2}" >"$WORK/$1.log" 2>&1 &
  PIDS+=("$!")
  for _ in $(seq 100); do [ -s "$WORK/$1.port" ] && break; sleep 0.1; done
  printf -v "PORT_$1" '%s' "$(cat "$WORK/$1.port")"
}
start_server cut
start_server kept --keep-metadata
$LOAD upload "$PORT_cut" "$WORK/meta.png" 1 20 >/dev/null
$LOAD upload "$PORT_kept" "$WORK/meta.png" 1 20 >/dev/null
for round in $(seq "$ROUNDS"); do
  echo "round $round cut:  $($LOAD upload "$PORT_cut" "$WORK/meta.png" 1 "$PER_ROUND")"
  echo "round $round kept: $($LOAD upload "$PORT_kept" "$WORK/meta.png" 1 "$PER_ROUND")"
done
echo "stored: cut $(find "$WORK/cut/images" -name '*.png' -printf '%s\n' -quit) bytes, kept $(find "$WORK/kept/images" -name '*.png' -printf '%s\n' -quit) bytes"
echo "machine at the end: $(uptime)"
