"""Links that expire, in a real browser: the viewer's line that says when the image goes, and
the page every address of it answers with once its time has come. The server's clock is the
test's (TIVOLEN_WAREHOUSE_TEST_NOW_FILE), so the time passes at once."""

import os
import re
import tempfile
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By

from browser import Browser
from warehouse_support import Warehouse, fetch, quadrants, reply_field, upload_as_client, wait_until

START = 1_800_000_000  # 2027-01-15 08:00 UTC
WIDTH, HEIGHT = 320, 200


class ExpiryInChromium(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tivolen-clock.")
        self.clock = Path(self.folder.name) / "now"
        self.set_now(START)
        self.warehouse = Warehouse("--default-expiry", "2d", env={"TIVOLEN_WAREHOUSE_TEST_NOW_FILE": str(self.clock)})
        self.warehouse.__enter__()

    def tearDown(self):
        self.warehouse.__exit__(None, None, None)
        self.folder.cleanup()

    def set_now(self, t):
        new = self.clock.with_suffix(".new")
        new.write_text(str(t))
        os.replace(new, self.clock)

    def test_the_viewer_says_when_and_the_expired_page_says_it_is_gone(self):
        status, body = upload_as_client(self.warehouse.port, quadrants(WIDTH, HEIGHT))
        key = reply_field(body, "[OK:")
        self.assertTrue(key, body)
        image_id = key.split("~")[0]
        viewer = self.warehouse.url + "/?pk=" + image_id
        with Browser() as visitor:
            visitor.driver.get(viewer)
            line = wait_until(lambda: visitor.driver.find_elements(By.ID, "expires"), 15)
            self.assertTrue(line, visitor.driver.page_source[:2000])
            self.assertTrue(line[0].is_displayed())
            self.assertEqual(line[0].text, "2일 후에 사라집니다 (2027-01-17 08:00 UTC)")
            # On the same line as the upload time, in the same words.
            info = visitor.driver.find_element(By.CSS_SELECTOR, "p.info").text
            self.assertIn("2027-01-15 08:00 UTC에 올림", info)
            self.assertIn("2일 후에 사라집니다", info)

        # Two days on, by the server's clock. The browser above keeps the image in its cache for
        # the time it had left, which by its own clock has not passed: the later visitor is a
        # browser that gets the link only now.
        self.set_now(START + 2 * 86400)
        with Browser() as visitor:
            for path in ("/?pk=" + image_id, "/i/%s.png" % image_id, "/t/%s.png" % image_id):
                code, page = fetch(self.warehouse.url + path)
                self.assertEqual(code, 410, path)
                self.assertIn("기한이 지나 사라진 이미지입니다".encode(), page, path)
                visitor.driver.get(self.warehouse.url + path)
                heading = wait_until(lambda: visitor.driver.find_elements(By.ID, "expired"), 15)
                self.assertTrue(heading, path)
                self.assertEqual(heading[0].text, "기한이 지나 사라진 이미지입니다")
                self.assertIn("2027-01-17 08:00 UTC까지만 볼 수 있었습니다",
                              visitor.driver.find_element(By.TAG_NAME, "main").text)
                self.assertFalse(visitor.driver.find_elements(By.TAG_NAME, "img"), path)


if __name__ == "__main__":
    unittest.main()
