# The HTTPS tests' servers: tests/client/tls/backend.py on a free loopback port behind the nginx
# of scripts/stages/tls-proxy, with the test authority trusted in the current Wine prefix. Source
# it after wine-env.sh and prepare_prefix; it defines functions only.

TLS_BACKEND_PID=

# $1: folder for certificates, logs and ports.env; $2: the windows build folder (trust_root.exe).
start_tls_env() {
  local dir=$1 build=$2 port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$ROOT/scripts/stages/tls-proxy" start "$dir" "$port" || return 1
  python3 "$ROOT/tests/client/tls/backend.py" "$port" "$dir/backend.log" >"$dir/backend.out" 2>&1 &
  TLS_BACKEND_PID=$!
  local i
  for i in $(seq 1 50); do
    (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  wine "$build/tests/trust_root.exe" add "$(winepath -w "$dir/ca.pem")" </dev/null || return 1
  export TIVOLEN_TLS_DIR=$dir
}

stop_tls_env() {
  local dir=$1 build=$2
  if [ -f "$dir/ca.pem" ] && [ -n "${WINEPREFIX:-}" ]; then
    wine "$build/tests/trust_root.exe" remove "$(winepath -w "$dir/ca.pem")" </dev/null >/dev/null 2>&1 || true
  fi
  "$ROOT/scripts/stages/tls-proxy" stop "$dir" || true
  if [ -n "$TLS_BACKEND_PID" ]; then
    kill "$TLS_BACKEND_PID" 2>/dev/null || true
    wait "$TLS_BACKEND_PID" 2>/dev/null || true
    TLS_BACKEND_PID=
  fi
  unset TIVOLEN_TLS_DIR
}
