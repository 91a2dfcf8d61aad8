#!/usr/bin/python3
"""docs/images/warehouse-viewer.png and warehouse-home.png: the warehouse's viewer and homepage in
headless Chromium, the viewer showing a real capture (the region frame on a desktop) uploaded the
way Tivolen uploads it, opened as its owner.

    tests/server/browser/screenshots.py [OUTPUT FOLDER]
"""

import hashlib
import shutil
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from browser import Browser  # noqa: E402
from warehouse_support import ROOT, Warehouse, reply_field, upload_as_client, wait_until  # noqa: E402


def main(argv):
    out = Path(argv[1]) if len(argv) > 1 else ROOT / "docs/images"
    releases = Path(tempfile.mkdtemp(prefix="tivolen-releases."))
    try:
        # Stand-ins with the names scripts/package gives; the page lists what it finds.
        files = {"tivolen-2.15-setup.exe": b"MZ" + bytes(2_400_000), "tivolen-2.15-win64.zip": b"PK" + bytes(1_900_000)}
        for name, data in files.items():
            (releases / name).write_bytes(data)
        (releases / "SHA256SUMS").write_text(
            "".join("%s  %s\n" % (hashlib.sha256(d).hexdigest(), n) for n, d in sorted(files.items())))
        with Warehouse("--releases", str(releases)) as warehouse, Browser() as browser:
            png = (ROOT / "docs/images/region.png").read_bytes()
            _, body = upload_as_client(warehouse.port, png, path="C:\\Users\\user\\Pictures\\T-001.png")
            key = reply_field(body, "[OK:")
            if not key:
                raise SystemExit("upload refused: %r" % body)
            browser.driver.get(warehouse.url + "/?pk=" + key)
            wait_until(lambda: browser.driver.execute_script(
                "return Array.from(document.images).every(i => i.complete)"), 10)
            browser.driver.set_window_size(1024, 920)
            browser.driver.save_screenshot(str(out / "warehouse-viewer.png"))
            browser.driver.get(warehouse.url + "/?VER=2.15")
            browser.driver.save_screenshot(str(out / "warehouse-home.png"))
    finally:
        shutil.rmtree(releases, ignore_errors=True)
    print("wrote", out / "warehouse-viewer.png", out / "warehouse-home.png")


if __name__ == "__main__":
    main(sys.argv)
