"""The deletion address in a real browser: the address the upload's answer carries opens a page
that asks, with the image's preview and a "삭제" button, and deletes nothing however often it is
opened; the button deletes, in a browser that holds no cookie of the warehouse at all, and from
then on the image, its preview, its viewer and the address itself answer 404."""

import unittest

from selenium.webdriver.common.by import By

from browser import Browser
from warehouse_support import Warehouse, client_upload_request, connect, fetch, quadrants, read_reply, wait_until

WIDTH, HEIGHT = 320, 200


def upload(port, png):
    """Tivolen's upload: (the reply's body, its deletion address)."""
    with connect(port) as sock:
        sock.sendall(client_upload_request("127.0.0.1:%d" % port, png))
        status, headers, body = read_reply(sock)
    assert status == 200, (status, body)
    return body, headers.get("x-tivolen-delete-url")


class DeletionAddressInChromium(unittest.TestCase):
    def setUp(self):
        self.warehouse = Warehouse()
        self.warehouse.__enter__()

    def tearDown(self):
        self.warehouse.__exit__(None, None, None)

    def test_the_page_asks_and_only_its_button_deletes(self):
        png = quadrants(WIDTH, HEIGHT)
        body, address = upload(self.warehouse.port, png)
        self.assertIn(b"[OK:", body)
        self.assertTrue(address and address.startswith(self.warehouse.url + "/d/"), address)
        image_id = address[len(self.warehouse.url + "/d/"):].split("/")[0]
        raw = "%s/i/%s.png" % (self.warehouse.url, image_id)

        with Browser() as stranger:
            # Opened, reloaded and opened again, as link previews and prefetchers would: it asks.
            for _ in range(3):
                stranger.driver.get(address)
                button = wait_until(lambda: stranger.driver.find_elements(By.ID, "delete"), 15)
                self.assertTrue(button, stranger.driver.page_source[:2000])
                self.assertEqual(button[0].text, "삭제")
                self.assertEqual(stranger.driver.find_element(By.TAG_NAME, "h1").text, "이 이미지를 삭제할까요?")
                self.assertEqual(fetch(raw), (200, png))
            self.assertEqual(stranger.driver.get_cookies(), [], "the right is the address, not a cookie")
            preview = wait_until(lambda: stranger.driver.execute_script(
                "const i = document.getElementById('preview');"
                " return i && i.complete && i.naturalWidth > 0 ? [i.naturalWidth, i.naturalHeight] : null;"), 15)
            self.assertEqual(preview, [WIDTH, HEIGHT])
            self.assertIn("%d × %d" % (WIDTH, HEIGHT), stranger.driver.find_element(By.CSS_SELECTOR, "p.info").text)

            button[0].click()
            done = wait_until(lambda: stranger.driver.find_elements(By.ID, "deleted"), 15)
            self.assertTrue(done, stranger.driver.page_source[:2000])
            self.assertEqual(done[0].text, "이미지를 삭제했습니다")

            for path in ("/i/%s.png" % image_id, "/t/%s.png" % image_id, "/?pk=" + image_id):
                self.assertEqual(fetch(self.warehouse.url + path)[0], 404, path)
            # A used address is an unknown one.
            stranger.driver.get(address)
            self.assertFalse(stranger.driver.find_elements(By.ID, "delete"))
            self.assertEqual(fetch(address)[0], 404)


if __name__ == "__main__":
    unittest.main()
