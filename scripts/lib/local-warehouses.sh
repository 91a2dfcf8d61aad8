# Starts and stops image warehouses of the tests' own (the native tivolen-warehouse) on
# 127.0.0.1; it runs no test. start_test_warehouse starts the two the end-to-end tests under Wine
# talk to: one with no newer version set, and one that tells this version of Tivolen about
# version 2.16 at a download address on a port kept for the test; the scale stage starts its two
# instances over the shared stores with test_warehouse_one. Each has a data folder of its own in
# a temporary folder; only the processes started here are stopped. Source it; it defines
# functions.
#
#   start_test_warehouse [BINARY]  exports TIVOLEN_TEST_WAREHOUSE, TIVOLEN_TEST_NOTICE_WAREHOUSE
#                                  (host:port each) and TIVOLEN_TEST_DOWNLOAD_PORT
#   stop_test_warehouse            SIGTERM to both, then removes the folder

TEST_WAREHOUSE_DIR=
TEST_WAREHOUSE_PIDS=()

# A port on 127.0.0.1 nobody listens on right now.
test_warehouse_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# $1: name, $2: binary, then options; sets TEST_WAREHOUSE_PORT once the server wrote its port.
test_warehouse_one() {
  local name=$1 bin=$2
  shift 2
  local d="$TEST_WAREHOUSE_DIR/$name"
  mkdir -p "$d"
  "$bin" serve --listen 127.0.0.1:0 --port-file "$d/port" --data "$d/data" "$@" >"$d/log" 2>&1 </dev/null &
  TEST_WAREHOUSE_PIDS+=($!)
  local pid=$! i
  for i in $(seq 1 200); do
    if [ -s "$d/port" ]; then TEST_WAREHOUSE_PORT=$(cat "$d/port"); return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "tivolen-warehouse ($name) did not start:" >&2
  cat "$d/log" >&2
  return 1
}

start_test_warehouse() {
  local bin=${1:-$ROOT/build/native/tivolen-warehouse}
  [ -x "$bin" ] || { echo "no tivolen-warehouse at $bin (build the native preset)" >&2; return 1; }
  TEST_WAREHOUSE_DIR=$(mktemp -d /tmp/tivolen-warehouse.XXXXXX) || return 1
  local plain notice download
  download=$(test_warehouse_free_port) || return 1
  test_warehouse_one plain "$bin" || return 1
  plain=$TEST_WAREHOUSE_PORT
  test_warehouse_one notice "$bin" --latest-version 2.16 \
    --download-url "http://127.0.0.1:$download/tivolen-2.16-setup.exe" || return 1
  notice=$TEST_WAREHOUSE_PORT
  export TIVOLEN_TEST_WAREHOUSE="127.0.0.1:$plain"
  export TIVOLEN_TEST_NOTICE_WAREHOUSE="127.0.0.1:$notice"
  export TIVOLEN_TEST_DOWNLOAD_PORT="$download"
}

stop_test_warehouse() {
  local p i
  for p in "${TEST_WAREHOUSE_PIDS[@]}"; do kill -TERM "$p" >/dev/null 2>&1 || true; done
  for p in "${TEST_WAREHOUSE_PIDS[@]}"; do
    # It finishes uploads in flight within its grace time; one that does not is ended.
    for i in $(seq 1 150); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" >/dev/null 2>&1 || true
    wait "$p" >/dev/null 2>&1 || true
  done
  TEST_WAREHOUSE_PIDS=()
  [ -n "$TEST_WAREHOUSE_DIR" ] && rm -rf "$TEST_WAREHOUSE_DIR"
  TEST_WAREHOUSE_DIR=
  unset TIVOLEN_TEST_WAREHOUSE TIVOLEN_TEST_NOTICE_WAREHOUSE TIVOLEN_TEST_DOWNLOAD_PORT
}
