#!/usr/bin/python3
"""browser_test.py ROOT BUILD ADDRESS PORT SCREENSHOTS: a buyer in headless Chromium uses the
shop that apache_site.py serves. Each page a buyer ends on is kept as SCREENSHOTS/NAME.png.
"""
import base64
import pathlib
import re
import sys
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import shopsite  # noqa: E402

ROOT, BUILD, ADDRESS, PORT, SCREENSHOTS = sys.argv[1:6]
BASE = f"http://{ADDRESS}:{PORT}/"
TEST_CARD = "4111-1111-1111-1111"
TID = re.compile(r"^[A-Za-z0-9]{40}$")
# The test gateway declines a payment of this amount; the test catalogue sells one item at it.
DECLINED_ITEM = "decline"



def is_gone(element):
    """Whether the page that held `element` has been replaced. Chromium answers a look at an
    element of a page being replaced with a stale reference or, while the new page loads, with
    an inspector error; both mean it is gone."""
    try:
        element.is_enabled()
        return False
    except WebDriverException:
        return True

class Buyer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1280,900", "--lang=ko-KR"):
            options.add_argument(flag)
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                       options=options)
        cls.browser.set_page_load_timeout(60)
        cls.site = shopsite.Site(ROOT, BUILD, ADDRESS)
        pathlib.Path(SCREENSHOTS).mkdir(parents=True, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def text(self, css):
        return self.browser.find_element(By.CSS_SELECTOR, css).text

    def keep(self, name):
        """Keeps a screenshot of the whole page, after checking nothing sticks out sideways."""
        overflow = self.browser.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        self.assertLessEqual(overflow, 0, f"{name}: the page is wider than the window")
        size = self.browser.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
        shot = self.browser.execute_cdp_cmd("Page.captureScreenshot", {
            "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}})
        (pathlib.Path(SCREENSHOTS) / f"{name}.png").write_bytes(base64.b64decode(shot["data"]))

    def pay(self, item, base=BASE, buyer="홍길동"):
        self.browser.get(base)
        self.browser.find_element(By.CSS_SELECTOR, f"#product-{item} a.buy").click()
        form = self.browser.find_element(By.CSS_SELECTOR, "form.payment")
        for name, value in (("buyername", buyer), ("buyertel", "010-1234-5678"),
                            ("buyeremail", "buyer@example.com"), ("cardnumber", TEST_CARD)):
            form.find_element(By.NAME, name).send_keys(value)
        Select(form.find_element(By.NAME, "cardexpm")).select_by_value("12")
        Select(form.find_element(By.NAME, "cardquota")).select_by_value("03")
        return form

    def arrive(self, page):
        """Waits until the browser is on `page` (a part of its address); a failure shows the page
        it is on instead, whose text usually says why."""
        try:
            WebDriverWait(self.browser, 60).until(lambda b: page in b.current_url)
        except TimeoutException:
            body = self.browser.find_element(By.TAG_NAME, "body").text
            self.fail(f"not on {page} but on {self.browser.current_url}:\n{body}")

    def submit(self, form):
        form.find_element(By.ID, "pay").click()
        WebDriverWait(self.browser, 60).until(lambda b: "result.php" in b.current_url
                                              or "order.php" in b.current_url)

    def try_log_in(self, name, password):
        """Submits the login form and waits for the page that answers it."""
        self.browser.get(BASE + "login.php")
        form = self.browser.find_element(By.CSS_SELECTOR, "form")
        form.find_element(By.NAME, "name").send_keys(name)
        form.find_element(By.NAME, "password").send_keys(password)
        form.find_element(By.ID, "login").click()
        WebDriverWait(self.browser, 60).until(lambda _: is_gone(form))

    def log_in(self):
        self.try_log_in(shopsite.ADMIN_NAME, shopsite.ADMIN_PASSWORD)
        self.arrive("orders.php")

    def post(self, page, fields):
        """Posts `fields` to `page` from the page the browser is on, as a form would: a reload,
        a second click, or another site's page."""
        self.browser.execute_script("""
            const form = document.createElement('form');
            form.method = 'post';
            form.action = arguments[1];
            for (const [name, value] of Object.entries(arguments[0])) {
                const input = document.createElement('input');
                input.type = 'hidden'; input.name = name; input.value = value;
                form.appendChild(input);
            }
            document.body.appendChild(form);
            form.submit();""", fields, BASE + page)

    def acknowledged(self, tid):
        return [e for e in self.site.exchanges() if e[:2] == ("Ack", tid)]

    def test_product_page_lists_the_goods_in_korean(self):
        self.browser.get(BASE)
        names = [e.text for e in self.browser.find_elements(By.CSS_SELECTOR, ".goods h2")]
        self.assertIn("제주 녹차 세트", names)
        self.assertIn("12,000원", self.text("#product-tea .price"))
        self.keep("product")
        self.browser.set_window_size(400, 900)
        try:
            self.keep("product-narrow")
        finally:
            self.browser.set_window_size(1280, 900)
        self.pay("tea")
        self.keep("payment-form")

    def test_card_payment_is_approved_with_its_tid_and_acknowledged(self):
        self.submit(self.pay("tea", buyer="김민지"))
        self.assertEqual(self.browser.title, "결제 완료 - 데모 상점")
        self.assertIn("승인되었습니다", self.text("#outcome"))
        tid = self.text("#tid")
        self.assertRegex(tid, TID)
        self.assertTrue(self.text("#authcode"))
        self.assertEqual(len(self.acknowledged(tid)), 1)
        self.keep("approval")

    def test_declined_card_is_declined_and_no_order_is_paid(self):
        paid_before = self.paid_orders()
        self.submit(self.pay(DECLINED_ITEM))
        self.assertEqual(self.browser.title, "결제 거절 - 데모 상점")
        self.assertIn("거절되었습니다", self.text(".notice"))
        self.keep("decline")
        self.assertEqual(self.paid_orders(), paid_before)

    def test_a_second_post_of_the_form_shows_the_first_order(self):
        form = self.pay("tea", buyer="최유나")
        fields = self.browser.execute_script(
            "return Object.fromEntries(new FormData(arguments[0]))", form)
        self.submit(form)
        first = (self.text("#order"), self.text("#tid"))
        self.browser.get(BASE)
        self.post("result.php", fields)
        self.arrive("order.php")
        self.assertEqual((self.text("#order"), self.text("#tid")), first)
        self.assertIn("승인되었습니다", self.text("#outcome"))
        self.assertEqual([e for e in self.site.exchanges() if e[1] == first[1]],
                         [("PayIt", first[1], "00"), ("Ack", first[1], "")])
        self.keep("second-post")

    def test_order_list_without_credentials_is_refused(self):
        self.browser.delete_all_cookies()
        self.browser.get(BASE + "orders.php")
        self.assertTrue(self.browser.current_url.endswith("login.php"))
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "td.tid"), [])
        self.keep("login-required")

    def test_failed_log_ins_lock_the_name_and_say_for_how_long(self):
        for _ in range(5):
            self.try_log_in("someone", "a guess")
        self.assertRegex(self.text("#login-error"),
                         r"^로그인에 여러 번 실패해 잠시 막혔습니다\. \d+초 뒤에 다시 시도해 주세요\.$")
        self.keep("login-locked")

    def test_cancel_without_the_lists_token_is_refused(self):
        self.submit(self.pay("cup", buyer="정하은"))
        tid = self.text("#tid")
        self.log_in()
        # A form another site's page would post: the order's number, no token.
        order = self.browser.find_element(By.XPATH, f"//tr[td[@class='tid' and text()='{tid}']]")
        number = order.find_element(By.CSS_SELECTOR, "td.number").text
        self.post("cancel.php", {"id": number})
        self.arrive("cancel.php")
        self.assertEqual(self.browser.title, "취소할 수 없음 - 데모 상점")
        self.assertNotIn(("ReqCancel", tid, "00"), self.site.exchanges())
        self.keep("cancel-refused")

    def test_order_is_cancelled_from_the_order_list(self):
        self.submit(self.pay("cup", buyer="이서준"))
        tid = self.text("#tid")
        self.log_in()
        row = self.browser.find_element(By.XPATH, f"//tr[td[@class='tid' and text()='{tid}']]")
        row.find_element(By.CSS_SELECTOR, "button.cancel").click()
        self.arrive("cancelled=")
        row = self.browser.find_element(By.XPATH, f"//tr[td[@class='tid' and text()='{tid}']]")
        self.assertEqual(row.find_element(By.CSS_SELECTOR, ".status").text, "취소됨")
        self.assertEqual(row.find_elements(By.CSS_SELECTOR, "button.cancel"), [])
        self.assertIn("취소했습니다", self.text("#message"))
        self.assertIn(("ReqCancel", tid, "00"), self.site.exchanges())
        self.keep("cancelled")

    def test_payment_is_withdrawn_when_the_order_cannot_be_recorded(self):
        self.submit(self.pay("book", base=BASE + "refusing/", buyer="박하늘"))
        self.assertEqual(self.browser.title, "결제 취소 - 데모 상점")
        notice = self.text(".notice")
        self.assertIn("주문을 기록하지 못해 결제를 취소했습니다", notice)
        tid = re.search(r"거래번호 ([A-Za-z0-9]{40})", notice).group(1)
        # Approved at the gateway, never acknowledged, and withdrawn by a network cancel when the
        # page let the transaction go.
        self.assertIn(("PayIt", tid, "00"), self.site.exchanges())
        self.assertEqual(self.acknowledged(tid), [])
        self.assertIn(("TXNetCancel", tid, "00"), self.site.exchanges())
        self.keep("withdrawn")

    def paid_orders(self):
        self.log_in()
        return len(self.browser.find_elements(By.CSS_SELECTOR, "tbody td.status-paid"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
