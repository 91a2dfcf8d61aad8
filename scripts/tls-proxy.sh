#!/usr/bin/env bash
# A real TLS server on the loopback interface for tests: nginx terminating TLS with
# certificates of a test certificate authority made here, and passing every request on, as
# plain HTTP, to a server of the caller's on 127.0.0.1.
#
#   scripts/tls-proxy.sh start DIR BACKEND_PORT   make DIR, the authorities and certificates,
#                                                 start nginx; writes DIR/ports.env
#   scripts/tls-proxy.sh stop DIR                 stop that nginx
#
# DIR/ports.env (shell syntax) names four ports on 127.0.0.1, one per certificate, all for the
# name "localhost" unless said otherwise:
#   TLS_GOOD_PORT       issued by the test authority DIR/ca.pem for localhost and 127.0.0.1
#   TLS_STRANGER_PORT   issued by a second authority that nobody trusts
#   TLS_WRONGHOST_PORT  issued by the test authority, but for other.example
#   TLS_EXPIRED_PORT    issued by the test authority for localhost, expired in 2020
#   TLS_OLD_PORT        the trusted certificate, but the server speaks only TLS 1.0 and 1.1
# DIR/access.log is nginx's access log: a request that got through a handshake is a line there.
# Trusting DIR/ca.pem is the caller's business (the Wine prefix: build/windows/tests/trust_root.exe, from tests/client/tools).
set -euo pipefail

cmd=${1:?usage: tls-proxy.sh start DIR BACKEND_PORT | stop DIR}
dir=${2:?usage: tls-proxy.sh start DIR BACKEND_PORT | stop DIR}

stop() {
  if [ -f "$dir/nginx.pid" ]; then
    local pid
    pid=$(cat "$dir/nginx.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/nginx.pid"
  fi
}

if [ "$cmd" = stop ]; then stop; exit 0; fi
[ "$cmd" = start ] || { echo "unknown command: $cmd" >&2; exit 2; }
backend=${3:?usage: tls-proxy.sh start DIR BACKEND_PORT}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}

stop
rm -rf "$dir"
mkdir -p "$dir/tmp" "$dir/ca-db/new"
cd "$dir"
exec 3>"$dir/openssl.log"

authority() {  # $1: file stem, $2: name
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout "$1.key" -out "$1.pem" \
    -subj "/O=Tivolen tests/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>&3
}

# $1: file stem, $2: authority stem, $3: subjectAltName, then extra arguments of `openssl ca`.
server_cert() {
  local stem=$1 ca=$2 san=$3 name
  shift 3
  name=${san#DNS:}
  name=${name%%,*}
  openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$stem.key" -out "$stem.csr" \
    -subj "/O=Tivolen tests/CN=$name" 2>&3
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$san" > "$stem.ext"
  : > ca-db/index.txt
  openssl rand -hex 16 > ca-db/serial
  cat > ca-db/ca.cnf <<CNF
[ ca ]
default_ca = test
[ test ]
database = $dir/ca-db/index.txt
new_certs_dir = $dir/ca-db/new
serial = $dir/ca-db/serial
default_md = sha256
policy = any
unique_subject = no
[ any ]
organizationName = optional
commonName = supplied
CNF
  openssl ca -batch -notext -config ca-db/ca.cnf -cert "$ca.pem" -keyfile "$ca.key" -in "$stem.csr" \
    -out "$stem.pem" -extfile "$stem.ext" "$@" 2>&3 >&3
}

authority ca "Tivolen Test CA"
authority stranger-ca "Tivolen Stranger CA"
server_cert good ca "DNS:localhost,IP:127.0.0.1" -days 30
server_cert stranger stranger-ca "DNS:localhost,IP:127.0.0.1" -days 30
server_cert wronghost ca "DNS:other.example" -days 30
server_cert expired ca "DNS:localhost,IP:127.0.0.1" -startdate 20200101000000Z -enddate 20200201000000Z

read -r good stranger wronghost expired old < <(python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(5)]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))
for s in socks: s.close()
PY
)

site() {  # $1: port, $2: certificate stem, $3: extra directives
  cat <<SITE
  server {
    listen 127.0.0.1:$1 ssl;
    server_name localhost;
    ssl_certificate $dir/$2.pem;
    ssl_certificate_key $dir/$2.key;
    ${3:-}
    location / {
      proxy_pass http://backend;
      proxy_set_header Host \$http_host;
      proxy_http_version 1.0;
    }
  }
SITE
}

{
  [ "$(id -u)" = 0 ] && echo "user root;"
  cat <<CONF
worker_processes 1;
daemon on;
pid $dir/nginx.pid;
error_log $dir/error.log info;
events { worker_connections 64; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  client_max_body_size 64m;
  upstream backend { server 127.0.0.1:$backend; }
CONF
  modern="ssl_protocols TLSv1.2 TLSv1.3;"
  site "$good" good "$modern"
  site "$stranger" stranger "$modern"
  site "$wronghost" wronghost "$modern"
  site "$expired" expired "$modern"
  # OpenSSL 3 speaks the old versions only at security level 0.
  site "$old" good "ssl_protocols TLSv1 TLSv1.1; ssl_ciphers DEFAULT:@SECLEVEL=0;"
  echo "}"
} > nginx.conf

: > access.log
"$NGINX" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"
for port in $good $stranger $wronghost $expired $old; do
  for _ in $(seq 1 50); do
    (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
done
cat > ports.env <<ENV
TLS_GOOD_PORT=$good
TLS_STRANGER_PORT=$stranger
TLS_WRONGHOST_PORT=$wronghost
TLS_EXPIRED_PORT=$expired
TLS_OLD_PORT=$old
ENV
