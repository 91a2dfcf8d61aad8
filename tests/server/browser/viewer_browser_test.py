"""The warehouse's pages in a real browser: headless Chromium opens the viewer the way Tivolen's
launcher does (the address "/?pk=" followed by the key the upload returned, owner claim
included), and a second browser profile looks at the same image as a stranger would."""

import hashlib
import os
import re
import shutil
import tempfile
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By

from browser import Browser
from warehouse_support import (Warehouse, fetch, quadrants, read_png, reply_field, upload_as_client, wait_until)

WIDTH, HEIGHT = 320, 200


def shown_image(browser, width, height):
    """The page's <img> showing a picture of that natural size, once it has loaded."""
    script = ("return Array.from(document.images).find(i => i.complete && i.naturalWidth === arguments[0] "
              "&& i.naturalHeight === arguments[1]) || null;")
    return wait_until(lambda: browser.driver.execute_script(script, width, height), 15)


class ViewerInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.warehouse = Warehouse()
        cls.warehouse.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.warehouse.__exit__(None, None, None)

    def upload(self):
        png = quadrants(WIDTH, HEIGHT)
        status, body = upload_as_client(self.warehouse.port, png)
        self.assertEqual(status // 100, 2, body)
        key = reply_field(body, "[OK:")
        self.assertTrue(key, "no key in the reply %r" % body)
        return png, key

    def open_as_launcher(self, browser, key):
        """What Tivolen's launcher does with the key: the viewer's base address and the key,
        unencoded. Returns the address left in the bar and the plain key in it."""
        browser.driver.get(self.warehouse.url + "/?pk=" + key)
        plain = re.compile(re.escape(self.warehouse.url) + r"/\?pk=([A-Za-z0-9_-]+)$")
        address = wait_until(lambda: plain.match(browser.driver.current_url) and browser.driver.current_url, 15)
        self.assertTrue(address, "the bar shows %s" % browser.driver.current_url)
        return address, plain.match(address).group(1)

    def test_owner_sees_the_plain_address_the_image_at_its_size_copies_the_link_and_deletes(self):
        png, key = self.upload()
        with Browser() as owner:
            address, image_id = self.open_as_launcher(owner, key)
            # The claim secret stays out of the address a user copies from the bar.
            self.assertNotEqual(image_id, key, "the key returned to Tivolen carries the owner's claim")
            self.assertTrue(key.startswith(image_id), (key, image_id))
            self.assertNotIn(key[len(image_id):].lstrip("~"), address)

            # The image, at its own size in a window larger than it, pixel for pixel.
            image = shown_image(owner, WIDTH, HEIGHT)
            self.assertTrue(image, "no loaded image of %dx%d on the page" % (WIDTH, HEIGHT))
            box = owner.driver.execute_script("const r = arguments[0].getBoundingClientRect();"
                                              "return [r.width, r.height];", image)
            self.assertEqual(box, [WIDTH, HEIGHT])
            width, height, rows = read_png(image.screenshot_as_png)
            self.assertEqual((width, height), (WIDTH, HEIGHT))
            _, _, original = read_png(png)
            for x, y in ((WIDTH // 4, HEIGHT // 4), (3 * WIDTH // 4, HEIGHT // 4),
                         (WIDTH // 4, 3 * HEIGHT // 4), (3 * WIDTH // 4, 3 * HEIGHT // 4), (0, 0),
                         (WIDTH - 1, HEIGHT - 1)):
                shown, wanted = rows[y][x], original[y][x]
                self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(shown, wanted)),
                                "pixel %d,%d shows %s, the upload has %s" % (x, y, shown, wanted))
            # The raw image it shows is the uploaded file, byte for byte.
            raw_url = image.get_attribute("src")
            self.assertEqual(fetch(raw_url), (200, png))
            # The page states the size in pixels.
            self.assertIn("%d" % WIDTH, owner.driver.find_element(By.TAG_NAME, "body").text)

            # The page's own rules let its image, style and script through, and nothing failed.
            self.assertEqual(owner.console_errors(), [])

            # "링크 복사" puts the plain address on the clipboard.
            owner.allow_clipboard(self.warehouse.url)
            copy = owner.buttons_saying("링크 복사")
            self.assertEqual(len(copy), 1, "one \"링크 복사\" button")
            copy[0].click()
            copied = wait_until(lambda: (lambda t: t if t == address else None)(owner.clipboard_text()), 10)
            self.assertEqual(copied, address, "the clipboard holds %r" % owner.clipboard_text())
            self.assertEqual(owner.console_errors(), [])

            # The owner deletes it; afterwards neither the page nor the raw image is served.
            delete = owner.buttons_saying("삭제")
            self.assertEqual(len(delete), 1, "the owner sees one \"삭제\" button")
            delete[0].click()
            owner.accept_confirmation()
            gone = wait_until(lambda: fetch(self.warehouse.url + "/?pk=" + image_id)[0] == 404, 15)
            self.assertTrue(gone, "the viewer still answers for a deleted image")
            self.assertEqual(fetch(raw_url)[0], 404)
            self.assertEqual(fetch(raw_url, "HEAD")[0], 404)
            # The browser, back on the address, shows the not-found page, not the image.
            owner.driver.get(address)
            self.assertFalse(owner.driver.execute_script(
                "return Array.from(document.images).some(i => i.naturalWidth === arguments[0]);", WIDTH))
            self.assertEqual(owner.buttons_saying("삭제"), [])

    def test_another_profile_sees_the_image_but_no_delete_button(self):
        png, key = self.upload()
        with Browser() as owner, Browser() as stranger:
            address, image_id = self.open_as_launcher(owner, key)
            self.assertEqual(len(owner.buttons_saying("삭제")), 1)

            # A stranger given the copied address sees the image but cannot delete it.
            stranger.driver.get(address)
            self.assertTrue(shown_image(stranger, WIDTH, HEIGHT), "the stranger sees no image")
            self.assertEqual(stranger.buttons_saying("삭제"), [])
            # Nor does the owner's link make a second owner: the claim works once.
            stranger.driver.get(self.warehouse.url + "/?pk=" + key)
            wait_until(lambda: stranger.driver.execute_script("return document.readyState") == "complete")
            self.assertEqual(stranger.buttons_saying("삭제"), [])
            # The image is still there for everyone.
            self.assertEqual(fetch(self.warehouse.url + "/?pk=" + image_id)[0], 200)
            self.assertEqual(len(owner.buttons_saying("삭제")), 1)


class HomepageInChromium(unittest.TestCase):
    def test_homepage_offers_the_releases_with_their_sums(self):
        releases = Path(tempfile.mkdtemp(prefix="tivolen-releases."))
        try:
            files = {"tivolen-2.15-setup.exe": b"MZ installer " + os.urandom(64),
                     "tivolen-2.15-win64.zip": b"PK\x03\x04 zip " + os.urandom(64)}
            for name, data in files.items():
                (releases / name).write_bytes(data)
            (releases / "SHA256SUMS").write_text(
                "".join("%s  %s\n" % (hashlib.sha256(d).hexdigest(), n) for n, d in sorted(files.items())))
            with Warehouse("--releases", str(releases)) as warehouse, Browser() as browser:
                for address in (warehouse.url + "/", warehouse.url + "/?VER=2.15"):
                    browser.driver.get(address)
                    text = browser.driver.find_element(By.TAG_NAME, "body").text
                    self.assertIn("티볼렌", text)
                    links = {a.get_attribute("href") for a in browser.driver.find_elements(By.CSS_SELECTOR, "a[href]")}
                    for name, data in files.items():
                        link = [href for href in links if href.split("?")[0].endswith("/" + name)]
                        self.assertEqual(len(link), 1, "one download link for %s among %s" % (name, links))
                        self.assertTrue(link[0].startswith(warehouse.url + "/"), link[0])
                        self.assertEqual(fetch(link[0]), (200, data))
                        self.assertIn(hashlib.sha256(data).hexdigest(), text)
        finally:
            shutil.rmtree(releases, ignore_errors=True)

    def test_homepage_without_releases_offers_no_download(self):
        with Warehouse() as warehouse, Browser() as browser:
            browser.driver.get(warehouse.url + "/?VER=2.15")
            self.assertIn("티볼렌", browser.driver.find_element(By.TAG_NAME, "body").text)
            links = [a.get_attribute("href") for a in browser.driver.find_elements(By.CSS_SELECTOR, "a[href]")]
            self.assertFalse([h for h in links if h.endswith((".exe", ".zip"))], links)


if __name__ == "__main__":
    unittest.main()
