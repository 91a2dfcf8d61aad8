#!/usr/bin/env python3
"""The plain-HTTP server behind the TLS test proxy (scripts/stages/tls-proxy).

    backend.py PORT LOG

Answers the two requests the program makes, and writes one line per request it saw to LOG:
"METHOD TARGET BODY_LENGTH", so a test can tell that nothing arrived.
  POST /upload2.php  -> "[OK:" + the first 16 hex digits of the SHA-256 of the uploaded file's
                        bytes + "]", so the key proves the file came through whole
  GET /tivolen.php   -> a page naming "https://localhost/notice" between <url> and </url>
Anything else is a 404.
"""
import hashlib
import http.server
import sys
import threading

PORT = int(sys.argv[1])
LOG = sys.argv[2]
lock = threading.Lock()


def file_part(body: bytes, content_type: str) -> bytes:
    boundary = content_type.split("boundary=", 1)[1].encode()
    start = body.index(b"\r\n\r\n") + 4
    end = body.rindex(b"\r\n--" + boundary + b"--")
    return body[start:end]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self, length):
        with lock, open(LOG, "a") as f:
            f.write(f"{self.command} {self.path} {length}\n")

    def answer(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record(0)
        if self.path.startswith("/tivolen.php"):
            self.answer(200, "<html>news <url>https://localhost/notice</url></html>")
        else:
            self.answer(404, "not here")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(len(body))
        if self.path != "/upload2.php":
            self.answer(404, "not here")
            return
        try:
            key = hashlib.sha256(file_part(body, self.headers["Content-Type"])).hexdigest()[:16]
            self.answer(200, f"<p>[OK:{key}]</p>")
        except (ValueError, IndexError, KeyError):
            self.answer(200, "[ERR:bad form]")


open(LOG, "w").close()
http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
