"""What the warehouse tests from the outside share: a tivolen-warehouse of the test's own on
127.0.0.1 (a port the system picks, data in a fresh folder), the upload exactly as Tivolen sends
it, and small PNG helpers (written and read with zlib alone, so nothing beyond Debian's python3 is
needed)."""

import os
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]


def warehouse_binary():
    """The server under test: $TIVOLEN_TEST_WAREHOUSE_BIN, else the native build's."""
    named = os.environ.get("TIVOLEN_TEST_WAREHOUSE_BIN")
    if named:
        return Path(named)
    candidate = ROOT / "build/native/tivolen-warehouse"
    if candidate.exists():
        return candidate
    raise RuntimeError("no tivolen-warehouse: build the native preset or set TIVOLEN_TEST_WAREHOUSE_BIN")


def wait_until(condition, timeout=10.0, step=0.05):
    """Polls until the condition gives a true value or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Warehouse:
    """One server process: started on 127.0.0.1:0, its bound port read from the file it writes,
    stopped with SIGTERM (then SIGKILL if it does not leave) by the process id it was given."""

    def __init__(self, *options, data=None, env=None):
        self.options = list(options)
        self.env = dict(os.environ, **(env or {}))
        self.folder = Path(tempfile.mkdtemp(prefix="tivolen-warehouse-test."))
        self.data = Path(data) if data else self.folder / "data"
        self.log_path = self.folder / "server.log"
        self.process = None
        self.port = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self):
        port_file = self.folder / "port"
        command = [str(warehouse_binary()), "serve", "--listen", "127.0.0.1:0", "--port-file", str(port_file),
                   "--data", str(self.data)] + self.options
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        env=self.env)

        def bound():
            if self.process.poll() is not None:
                raise RuntimeError("tivolen-warehouse ended at start:\n" + self.log_text())
            text = port_file.read_text().strip() if port_file.exists() else ""
            return int(text) if text.isdigit() and int(text) > 0 else None

        self.port = wait_until(bound, 20)
        if not self.port:
            self.stop()
            raise RuntimeError("tivolen-warehouse wrote no port:\n" + self.log_text())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.log.close()
        self.process = None

    def log_text(self):
        try:
            return self.log_path.read_text(errors="replace")
        except OSError:
            return ""

    @property
    def host_port(self):
        return "127.0.0.1:%d" % self.port

    @property
    def url(self):
        return "http://%s" % self.host_port


def fetch(url, method="GET"):
    """(status, body) of one plain request, 4xx and 5xx included."""
    request = urllib.request.Request(url, method=method)
    try:
        with urllib.request.urlopen(request, timeout=20) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


# ---- the upload as Tivolen sends it -------------------------------------------------------------

CLIENT_USER_AGENT = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1)"


def client_upload_request(host_port, png, path="C:\\Users\\user\\Pictures\\T-001.png"):
    """The request bytes of Tivolen's upload: HTTP/1.0, its header order, a boundary of eight
    hyphens and fifteen digits of local time, the file part typed just "image"."""
    now = time.time()
    stamp = time.strftime("%m%d%y%H%M%S", time.localtime(now)) + "%03d" % int((now % 1) * 1000)
    boundary = "--------" + stamp
    body = (("--%s\r\n" % boundary).encode()
            + b'Content-Disposition: form-data; name="userfile"; filename="' + path.encode("cp949") + b'"\r\n'
            + b"Content-Type: image\r\n"
            + b"Content-Transfer-Encoding: binary\r\n"
            + b"\r\n" + png + b"\r\n"
            + ("--%s--\r\n" % boundary).encode())
    head = ("POST /upload2.php HTTP/1.0\r\n"
            "Connection: keep-alive\r\n"
            "Content-Type: multipart/form-data; boundary=%s\r\n"
            "Content-Length: %d\r\n"
            "Host: %s\r\n"
            "Accept: text/html, */*\r\n"
            "User-Agent: %s\r\n"
            "\r\n") % (boundary, len(body), host_port, CLIENT_USER_AGENT)
    return head.encode() + body


def read_reply(sock, timeout=20.0):
    """Reads one HTTP reply: status code, head text (lower-cased names kept as sent) and body."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("the connection closed inside the reply head: %r" % data)
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if "content-length" in headers:
        length = int(headers["content-length"])
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        body = body[:length]
    elif headers.get("transfer-encoding", "").lower() == "chunked":
        body = _read_chunked(sock, body)
    else:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
    return status, headers, body


def _read_chunked(sock, data):
    out = b""
    while True:
        while b"\r\n" not in data:
            data += sock.recv(65536)
        size_line, _, data = data.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        while len(data) < size + 2:
            data += sock.recv(65536)
        out += data[:size]
        data = data[size + 2:]
        if size == 0:
            return out


def connect(port, host="127.0.0.1", source="127.0.0.1", tls_context=None, server_name=None):
    sock = socket.create_connection((host, port), timeout=20, source_address=(source, 0))
    if tls_context:
        sock = tls_context.wrap_socket(sock, server_hostname=server_name or host)
    return sock


def upload_as_client(port, png, host_header=None, path="C:\\Users\\user\\Pictures\\T-001.png", **connection):
    """Sends Tivolen's upload request and returns (status, reply body as bytes)."""
    with connect(port, **connection) as sock:
        sock.sendall(client_upload_request(host_header or "127.0.0.1:%d" % port, png, path))
        status, _, body = read_reply(sock)
    return status, body


def reply_field(body, marker):
    """The text between marker and the next "]" (as the client reads it), or None."""
    at = body.find(marker.encode())
    if at < 0:
        return None
    end = body.find(b"]", at + len(marker))
    return body[at + len(marker):end].decode("cp949") if end >= 0 else None


def tls_client_context(ca_file):
    context = ssl.create_default_context(cafile=str(ca_file))
    context.check_hostname = True
    return context


# ---- PNG ---------------------------------------------------------------------------------------

def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def make_png(width, height, pixel):
    """An 8-bit RGB PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(rows, 6)) + _chunk(b"IEND", b""))


def quadrants(width, height):
    """A test picture: four solid quadrants (red, green, blue, white), so a shown copy that is
    scaled, cropped or shifted is told apart from the original."""
    colours = [(220, 30, 30), (30, 180, 60), (40, 60, 210), (255, 255, 255)]
    return make_png(width, height, lambda x, y: colours[(2 if y >= height // 2 else 0) + (1 if x >= width // 2 else 0)])


def read_png(data):
    """Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what Chromium's screenshots are) to
    (width, height, rows of (r, g, b) tuples)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        payload = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", payload)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unsupported PNG layout"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += payload
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows
