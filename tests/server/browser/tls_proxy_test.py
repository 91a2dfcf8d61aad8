"""The TLS set-up the warehouse's documentation gives, run as written: Debian's nginx with the
example configuration (deploy/nginx-tivolen-warehouse.conf) terminates TLS with a certificate of
a test CA made here by openssl, and forwards to a warehouse on loopback.

Clients come from different loopback addresses (127.0.0.2, 127.0.0.3, ...: all of 127/8 is this
machine), so the address nginx forwards differs from nginx's own, 127.0.0.1, and the tests can
tell which of the two the warehouse judged."""

import re
import ssl
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from warehouse_support import (ROOT, Warehouse, client_upload_request, connect, quadrants, read_reply, reply_field, tls_client_context,
                               upload_as_client, wait_until)

EXAMPLE = ROOT / "deploy/nginx-tivolen-warehouse.conf"
NGINX = "/usr/sbin/nginx"
SITE = "img.example"
PROXY = "127.0.0.1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_test_ca(folder):
    """A CA and a certificate for the site signed by it; returns (CA file, certificate, key)."""
    def openssl(*arguments):
        subprocess.run(["openssl"] + list(arguments), cwd=folder, check=True, capture_output=True)
    (folder / "site.ext").write_text("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                     "subjectAltName=DNS:%s\n" % SITE)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tivolen test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "site.key", "-out", "site.csr", "-subj", "/CN=" + SITE)
    openssl("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "site.pem", "-days", "2", "-extfile", "site.ext")
    return folder / "ca.pem", folder / "site.pem", folder / "site.key"


class Nginx:
    """Debian's nginx in a folder of its own (configuration, pid, logs, temporary files), with
    the documented site configuration pointed at this test's warehouse, ports and certificate."""

    def __init__(self, folder, warehouse_port, certificate, key):
        self.folder = folder
        self.http_port, self.https_port = free_port(), free_port()
        site = EXAMPLE.read_text()
        # Only what differs on a test machine is replaced; each replacement must find its text,
        # so a changed example fails here instead of being tested half.
        for old, new in (("listen 80;", "listen %s:%d;" % (PROXY, self.http_port)),
                         ("listen 443 ssl http2;", "listen %s:%d ssl http2;" % (PROXY, self.https_port)),
                         ("server 127.0.0.1:8080;", "server 127.0.0.1:%d;" % warehouse_port),
                         ("/etc/ssl/certs/img.example.pem", str(certificate)),
                         ("/etc/ssl/private/img.example.key", str(key))):
            if old not in site:
                raise AssertionError("the example configuration no longer holds %r" % old)
            site = site.replace(old, new)
        (folder / "site.conf").write_text(site)
        (folder / "tmp").mkdir()
        (folder / "nginx.conf").write_text("""
worker_processes 1;
daemon off;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log {d}/access.log;
    client_body_temp_path {d}/tmp/body;
    proxy_temp_path {d}/tmp/proxy;
    fastcgi_temp_path {d}/tmp/fastcgi;
    uwsgi_temp_path {d}/tmp/uwsgi;
    scgi_temp_path {d}/tmp/scgi;
    include {d}/site.conf;
}}
""".format(d=folder))
        check = subprocess.run([NGINX, "-t", "-p", str(folder), "-c", str(folder / "nginx.conf")],
                               capture_output=True, text=True)
        if check.returncode != 0:
            raise AssertionError("nginx -t refuses the example:\n" + check.stderr)
        self.process = subprocess.Popen([NGINX, "-p", str(folder), "-c", str(folder / "nginx.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            if self.process.poll() is not None:
                raise AssertionError("nginx ended at start:\n" + self.error_log())
            try:
                socket.create_connection((PROXY, self.https_port), timeout=1).close()
                socket.create_connection((PROXY, self.http_port), timeout=1).close()
                return True
            except OSError:
                return False
        if not wait_until(listening, 20):
            self.stop()
            raise AssertionError("nginx did not listen:\n" + self.error_log())

    def error_log(self):
        path = self.folder / "error.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()  # the master ends its workers on SIGTERM
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class BehindNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="tivolen-tls."))
        cls.ca, cls.certificate, cls.key = make_test_ca(cls.folder)
        cls.tls = tls_client_context(cls.ca)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def serve(self, *warehouse_options):
        """A warehouse with these options behind a fresh nginx; both end with the test."""
        warehouse = Warehouse(*warehouse_options)
        warehouse.start()
        self.addCleanup(warehouse.__exit__, None, None, None)
        folder = Path(tempfile.mkdtemp(dir=self.folder))
        nginx = Nginx(folder, warehouse.port, self.certificate, self.key)
        self.addCleanup(nginx.stop)
        return warehouse, nginx

    def upload_https(self, nginx, source, png=None):
        return upload_as_client(nginx.https_port, png or quadrants(40, 30), host_header="%s:%d" % (SITE, nginx.https_port),
                                source=source, tls_context=self.tls, server_name=SITE)

    def request(self, port, target, source="127.0.0.2", tls=True, method="GET"):
        with connect(port, source=source, tls_context=self.tls if tls else None, server_name=SITE) as sock:
            sock.sendall(("%s %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                          % (method, target, SITE, port)).encode())
            return read_reply(sock)

    def test_upload_over_https_is_stored_and_served_through_the_proxy(self):
        warehouse, nginx = self.serve("--trusted-proxies", PROXY, "--public-url", "https://" + SITE)
        png = quadrants(64, 48)
        status, body = self.upload_https(nginx, "127.0.0.2", png)
        self.assertEqual(status, 200, body)
        key = reply_field(body, "[OK:")
        self.assertTrue(key, body)
        # The owner's link over https: the owner cookie it sets never travels over plain HTTP.
        status, headers, page = self.request(nginx.https_port, "/?pk=" + key)
        self.assertIn(status, (200, 302, 303), page)
        cookie = [part.strip() for part in headers.get("set-cookie", "").split(";")]
        self.assertTrue({"Secure", "HttpOnly", "SameSite=Strict"} <= set(cookie), cookie)
        image_id = re.match(r"[A-Za-z0-9_-]+", key).group(0)
        status, headers, page = self.request(nginx.https_port, "/?pk=" + image_id)
        self.assertEqual(status, 200)
        self.assertIn("text/html", headers.get("content-type", ""))
        # The address the page gives out to copy is the https one.
        self.assertIn(('"https://%s/?pk=%s"' % (SITE, image_id)).encode(), page)
        raw = re.search(rb'<img[^>]+src="([^"]*' + re.escape(image_id.encode()) + rb'[^"]*)"', page)
        self.assertTrue(raw, page[:2000])
        target = re.sub(r"^https?://[^/]+", "", raw.group(1).decode().replace("&amp;", "&"))
        status, headers, served = self.request(nginx.https_port, target)
        self.assertEqual((status, served), (200, png))
        self.assertEqual(headers.get("content-type"), "image/png")

        # Tivolen's own plain-HTTP upload on port 80 is forwarded as it comes ...
        status, body = upload_as_client(nginx.http_port, png, host_header=SITE, source="127.0.0.2")
        self.assertEqual(status, 200, body)
        self.assertTrue(reply_field(body, "[OK:"), body)
        # ... and a browser asking over plain HTTP for a page is sent to https.
        status, headers, _ = self.request(nginx.http_port, "/?pk=" + image_id, tls=False)
        self.assertEqual(status, 301)
        self.assertEqual(headers.get("location"), "https://%s/?pk=%s" % (SITE, image_id))

        # An upload over the warehouse's size limit is refused by the warehouse, from its
        # Content-Length and before any body, with a message Tivolen can show, not by nginx.
        with connect(nginx.http_port, source="127.0.0.2") as sock:
            head = client_upload_request(SITE, png).partition(b"\r\n\r\n")[0].decode()
            head = re.sub(r"Content-Length: \d+", "Content-Length: %d" % (64 * 1024 * 1024 + 512 * 1024), head)
            sock.sendall(head.encode() + b"\r\n\r\n")
            status, _, body = read_reply(sock)
        self.assertEqual(status, 200, body)
        self.assertIsNotNone(reply_field(body, "[ERR:"), body)

        # The certificate is what makes it TLS: a client that trusts only the system's CAs refuses.
        with self.assertRaises(ssl.SSLError):
            connect(nginx.https_port, tls_context=ssl.create_default_context(), server_name=SITE).close()

    def test_forwarded_address_is_judged_only_when_the_proxy_is_trusted(self):
        # Uploads allowed from 127.0.0.2 and 127.0.0.4 only; two a minute per address.
        allow = ("--upload-allow", "127.0.0.2/32,127.0.0.4/32", "--rate-limit", "2")
        warehouse, nginx = self.serve("--trusted-proxies", PROXY, *allow)
        cases = [
            ("allowed client through the proxy", "127.0.0.2", True),
            ("its second upload in the minute", "127.0.0.2", True),
            ("its third upload: over its own rate", "127.0.0.2", False),
            ("another allowed client has a rate of its own", "127.0.0.4", True),
            ("a client outside the allowed networks", "127.0.0.3", False),
        ]
        for what, source, accepted in cases:
            with self.subTest(what):
                status, body = self.upload_https(nginx, source)
                self.assertEqual(status, 200, body)
                self.assertEqual(bool(reply_field(body, "[OK:")), accepted, "%s: %r" % (what, body))
                self.assertEqual(reply_field(body, "[ERR:") is not None, not accepted, body)

        # A forged header helps no one: nginx replaces it, and a direct peer is not trusted.
        with connect(nginx.https_port, source="127.0.0.3", tls_context=self.tls, server_name=SITE) as sock:
            request = client_upload_request("%s:%d" % (SITE, nginx.https_port), quadrants(8, 8))
            head, _, body = request.partition(b"\r\n\r\n")
            sock.sendall(head + b"\r\nX-Forwarded-For: 127.0.0.4\r\n\r\n" + body)
            status, _, reply = read_reply(sock)
        self.assertIsNone(reply_field(reply, "[OK:"), reply)
        direct = Warehouse("--upload-allow", "127.0.0.4/32")
        with direct:
            with connect(direct.port, source="127.0.0.3") as sock:
                request = client_upload_request(direct.host_port, quadrants(8, 8))
                head, _, body = request.partition(b"\r\n\r\n")
                sock.sendall(head + b"\r\nX-Forwarded-For: 127.0.0.4\r\n\r\n" + body)
                status, _, reply = read_reply(sock)
            self.assertEqual(status, 200)
            self.assertIsNone(reply_field(reply, "[OK:"), reply)
            self.assertIsNotNone(reply_field(reply, "[ERR:"), reply)

    def test_metrics_and_health_answer_this_machine_only(self):
        warehouse, nginx = self.serve("--trusted-proxies", PROXY)
        cases = [
            ("the counters, asked from this machine", "127.0.0.1", "/metrics", 200, b"tivolen_warehouse_uploads_total"),
            ("the health check, asked from this machine", "127.0.0.1", "/healthz", 200, b"metadata: ok"),
            ("the counters, asked from elsewhere", "127.0.0.2", "/metrics", 403, None),
            ("the health check, asked from elsewhere", "127.0.0.2", "/healthz", 403, None),
        ]
        for what, source, target, expected, text in cases:
            with self.subTest(what):
                status, _, body = self.request(nginx.https_port, target, source=source)
                self.assertEqual(status, expected, body[:500])
                if text:
                    self.assertIn(text, body)
                else:
                    self.assertNotIn(b"tivolen_warehouse", body)
                    self.assertNotIn(b"metadata", body)
        # Plain HTTP serves neither: it sends the browser to https, where the rule above holds.
        for target in ("/metrics", "/healthz"):
            status, headers, body = self.request(nginx.http_port, target, source="127.0.0.2", tls=False)
            self.assertEqual((status, headers.get("location")), (301, "https://%s%s" % (SITE, target)))
            self.assertNotIn(b"tivolen_warehouse", body)

    def test_without_trust_the_proxy_is_the_client(self):
        # The proxy's own address is what the warehouse judges when nginx is not trusted: the
        # allowed client 127.0.0.2 is refused ...
        warehouse, nginx = self.serve("--upload-allow", "127.0.0.2/32")
        status, body = self.upload_https(nginx, "127.0.0.2")
        self.assertEqual(status, 200, body)
        self.assertIsNone(reply_field(body, "[OK:"), body)
        self.assertIsNotNone(reply_field(body, "[ERR:"), body)
        # ... and all clients share the proxy's rate.
        warehouse, nginx = self.serve("--rate-limit", "2")
        outcomes = [bool(reply_field(self.upload_https(nginx, source)[1], "[OK:"))
                    for source in ("127.0.0.2", "127.0.0.4", "127.0.0.5")]
        self.assertEqual(outcomes, [True, True, False])


if __name__ == "__main__":
    unittest.main()
