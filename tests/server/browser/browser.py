"""Headless Chromium from Debian, driven through its chromedriver with Debian's Selenium. Each
browser gets a profile folder of its own, so two browsers share no cookies."""

import shutil
import tempfile

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WINDOW = (1280, 900)


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="tivolen-chromium.")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-dev-shm-usage", "--hide-scrollbars", "--lang=ko-KR",
                         "--window-size=%d,%d" % WINDOW, "--user-data-dir=" + self.profile):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(30)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def console_errors(self):
        """What the page reported as errors so far: blocked resources, script errors. The icon
        the browser asks for by itself is no part of the page."""
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry.get("level") == "SEVERE" and "/favicon.ico" not in entry["message"]]

    def allow_clipboard(self, origin):
        """What a user grants a site when asked: reading and writing the clipboard."""
        self.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": origin, "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})

    def clipboard_text(self):
        return self.driver.execute_async_script(
            "const done = arguments[0];"
            "navigator.clipboard.readText().then(done, e => done('clipboard read failed: ' + e));")

    def buttons_saying(self, text):
        """Visible buttons, links and submit inputs whose text (or value) is exactly `text`."""
        found = []
        for element in self.driver.find_elements(By.CSS_SELECTOR, "button, a, input[type=submit], input[type=button]"):
            label = (element.text or element.get_attribute("value") or "").strip()
            if label == text and element.is_displayed():
                found.append(element)
        return found

    def accept_confirmation(self):
        """Accepts a confirm() the page may ask before it acts; nothing when it asks none."""
        try:
            self.driver.switch_to.alert.accept()
        except NoAlertPresentException:
            pass
