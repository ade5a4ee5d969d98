#!/usr/bin/python3
"""wsgi_checkout_browser.py ROOT BUILD ADDRESS PORT SCREENSHOTS: the WSGI checkout
(examples/wsgi/checkout.py) under Apache with mod_wsgi in daemon mode, the test gateway behind
it: a buyer in headless Chromium pays, a second post of the same form shows the first order, a
card is declined; the merchant's pages refuse what lacks the login or the CSRF token, and
failed log-ins lock the name. Each page the browser ends on is kept as
SCREENSHOTS/wsgi_NAME.png.
"""
import base64
import http.cookiejar
import os
import pathlib
import re
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

TOP = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "scripts"))
import shopsite  # noqa: E402
import wsgisite  # noqa: E402

ROOT, BUILD, ADDRESS, PORT, SCREENSHOTS = sys.argv[1:6]
BASE = f"http://{ADDRESS}:{PORT}/"
TID = re.compile(r"^[A-Za-z0-9]{40}$")


class Checkout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1280,900", "--lang=ko-KR"):
            options.add_argument(flag)
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.browser.set_page_load_timeout(60)
        pathlib.Path(SCREENSHOTS).mkdir(parents=True, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def keep(self, name):
        (pathlib.Path(SCREENSHOTS) / f"wsgi_{name}.png").write_bytes(
            base64.b64decode(self.browser.get_screenshot_as_base64()))

    def text(self, css):
        return self.browser.find_element(By.CSS_SELECTOR, css).text

    def fill(self, item):
        """The payment form of `item`, filled in; its fields as they will be posted."""
        self.browser.get(BASE)
        self.browser.find_element(By.CSS_SELECTOR, f"#product-{item} a.buy").click()
        form = self.browser.find_element(By.CSS_SELECTOR, "form.payment")
        for name, value in (("buyername", "홍길동"), ("buyertel", "010-1234-5678"),
                            ("buyeremail", "buyer@example.com"),
                            ("cardnumber", "4111-1111-1111-1111")):
            form.find_element(By.NAME, name).send_keys(value)
        Select(form.find_element(By.NAME, "cardquota")).select_by_value("03")
        fields = {element.get_attribute("name"): element.get_attribute("value")
                  for element in form.find_elements(By.CSS_SELECTOR, "[name]")}
        return form, fields

    def submit(self, form, page):
        form.find_element(By.ID, "pay").click()
        WebDriverWait(self.browser, 60).until(lambda b: page in b.current_url or
                                              b.find_elements(By.CSS_SELECTOR, ".failed"))

    def test_approved_once_per_order_key(self):
        form, fields = self.fill("book")
        self.submit(form, "/order?")
        self.keep("paid")
        self.assertEqual(self.text("h1"), "결제 완료")
        tid = self.text("#tid")
        self.assertRegex(tid, TID)
        site = shopsite.Site(ROOT, BUILD, ADDRESS)
        self.assertIn(("PayIt", tid, "00"), site.exchanges())
        self.assertIn(("Ack", tid, ""), site.exchanges())
        # The same form again (a double click, the back button): the first order, not a charge.
        again = post("result", fields)
        self.assertIn(tid, again)
        self.assertEqual([e for e in site.exchanges() if e[0] == "PayIt" and e[1] == tid],
                         [("PayIt", tid, "00")])
        order_url = self.browser.current_url
        self.assertEqual(status_of(re.sub(r"key=\w+", "key=wrong", order_url)), 404)
        self.assertEqual(status_of(re.sub(r"&key=\w+", "", order_url)), 404)

    def test_declined(self):
        form, _ = self.fill("decline")
        self.submit(form, "/order?")
        self.keep("declined")
        self.assertEqual(self.text("h1"), "결제 거절")

    def test_failed_logins_lock_the_name(self):
        """Five failures lock the name; a sixth attempt is refused unchecked, saying how long."""
        for attempt in range(6):
            self.browser.get(BASE + "login")
            self.browser.find_element(By.NAME, "name").send_keys("intruder")
            self.browser.find_element(By.NAME, "password").send_keys(f"guess {attempt}")
            self.browser.find_element(By.ID, "login").click()
            WebDriverWait(self.browser, 60).until(
                lambda b: b.find_elements(By.ID, "login-error"))
        self.keep("login_locked")
        wait = int(self.text("#wait"))
        self.assertTrue(0 < wait <= 60, wait)

    def test_merchant_pages_need_the_login_and_the_token(self):
        self.browser.get(BASE + "orders")
        self.assertIn("/login", self.browser.current_url)
        # The list's cancel form, posted by someone else's page: no session, no token.
        self.assertEqual(status_of(BASE + "cancel", {"id": "1", "csrf": "guess"}), 303)
        self.browser.find_element(By.NAME, "name").send_keys(shopsite.ADMIN_NAME)
        self.browser.find_element(By.NAME, "password").send_keys(shopsite.ADMIN_PASSWORD)
        self.browser.find_element(By.ID, "login").click()
        WebDriverWait(self.browser, 60).until(lambda b: b.current_url.endswith("/orders"))
        cookie = self.browser.get_cookie("checkout_session")
        self.assertEqual((cookie["httpOnly"], cookie["sameSite"]), (True, "Strict"))
        paid = self.browser.find_elements(By.CSS_SELECTOR, "td.status-paid")
        if not paid:
            form, _ = self.fill("book")
            self.submit(form, "/order?")
            self.browser.get(BASE + "orders")
        row = self.browser.find_element(By.XPATH, "//td[contains(@class,'status-paid')]/..")
        order_id = row.get_attribute("id").removeprefix("order-")
        # The merchant's session without the list's token is refused too.
        session = {"Cookie": f"checkout_session={cookie['value']}"}
        self.assertEqual(status_of(BASE + "cancel", {"id": order_id, "csrf": "guess"}, session),
                         403)
        row.find_element(By.CSS_SELECTOR, "button.cancel").click()
        WebDriverWait(self.browser, 60).until(lambda b: "cancelled=" in b.current_url)
        self.keep("orders")
        self.assertEqual(self.text(f"#order-{order_id} td.status"), "취소됨")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


def status_of(url, form=None, headers=None):
    """The status of a GET (or a POST of `form`), redirects not followed."""
    data = urllib.parse.urlencode(form).encode() if form is not None else None
    request = urllib.request.Request(url, data=data, headers=headers or {})
    try:
        return urllib.request.build_opener(NoRedirect).open(request, timeout=60).status
    except urllib.error.HTTPError as error:
        return error.code


def post(page, form):
    """The page a POST of `form` ends on, redirects followed."""
    opener = urllib.request.build_opener(
        urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
    with opener.open(BASE + page, urllib.parse.urlencode(form).encode(), timeout=60) as answer:
        return answer.read().decode()


if __name__ == "__main__":
    shop = wsgisite.WsgiSite(ROOT, BUILD, ADDRESS)
    shop.make()
    if os.geteuid() == 0:
        # The writers' lock as root's reconcile.php leaves it when it wrote first: the daemon
        # (nobody) can only read it, which is all taking the lock needs.
        (shop.data / "orders.sqlite.lock").touch(mode=0o644)
    try:
        shop.start_gateway()
        shop.start_apache(int(PORT))
        outcome = unittest.main(argv=sys.argv[:1], exit=False).result
    finally:
        shop.stop()
    sys.exit(0 if outcome.wasSuccessful() and outcome.testsRun else 1)
