#!/usr/bin/python3
"""form_test.py ROOT BUILD ADDRESS PORT: what the shop refuses before any payment starts, and
whom it shows orders to, against the shop that apache_site.py serves. A refused form never
reaches the gateway.
"""
import http.cookiejar
import pathlib
import re
import secrets
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import shopsite  # noqa: E402

ROOT, BUILD, ADDRESS, PORT = sys.argv[1:5]
BASE = f"http://{ADDRESS}:{PORT}/"
GOOD = {"product": "tea", "buyername": "홍길동", "buyertel": "010-1234-5678",
        "buyeremail": "buyer@example.com", "cardnumber": "4111 1111 1111 1111",
        "cardexpm": "12", "cardexpy": "30", "cardquota": "00"}


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def client():
    """A browser of its own: cookies kept, redirects not followed."""
    return urllib.request.build_opener(
        NoRedirect, urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))


def post(page, form, opener=None):
    return request(page, urllib.parse.urlencode(form).encode(), opener)


def request(page, data=None, opener=None):
    try:
        with (opener or client()).open(BASE + page, data, timeout=60) as answer:
            return answer.status, answer.read().decode(), answer.headers
    except urllib.error.HTTPError as answer:
        return answer.code, answer.read().decode(), answer.headers


def token(page):
    return re.search(r'name="csrf" value="([0-9a-f]+)"', page).group(1)


def logged_in():
    opener = client()
    _, page, _ = request("login.php", opener=opener)
    status, _, headers = post("login.php", {"csrf": token(page), "name": shopsite.ADMIN_NAME,
                                            "password": shopsite.ADMIN_PASSWORD}, opener)
    assert status == 303 and headers["Location"] == "orders.php", status
    return opener


class RefusedForms(unittest.TestCase):
    def test_bad_input_is_refused_before_paying(self):
        site = shopsite.Site(ROOT, BUILD, ADDRESS)
        cases = [
            ({"product": "nothing"}, 404, "상품을 찾을 수 없습니다"),
            # A line break would start a line of its own in the signed request.
            ({"buyername": "홍길동\r\nPrice: 1"}, 422, "쓸 수 없는 글자"),
            ({"buyername": "\udcff".encode("utf-8", "surrogateescape")}, 422, "쓸 수 없는 글자"),
            ({"buyername": " "}, 422, "이름을 입력해 주세요"),
            ({"buyeremail": "buyer"}, 422, "이메일 주소를 확인해 주세요"),
            ({"buyertel": "010\n1234"}, 422, "전화번호를 확인해 주세요"),
            ({"cardnumber": "4111-1111-1111-111x"}, 422, "카드 번호는"),
            ({"cardnumber": "411111111111"}, 422, "카드 번호는"),
            ({"cardexpm": "13"}, 422, "유효기간을 확인해 주세요"),
            ({"cardexpy": "2030"}, 422, "유효기간을 확인해 주세요"),
            ({"cardquota": "99"}, 422, "할부 기간을 골라 주세요"),
            # The one-time key comes with every form the shop serves.
            ({"order_key": ""}, 422, "결제 양식이 만료되었습니다"),
            ({"order_key": "0" * 31 + "G"}, 422, "결제 양식이 만료되었습니다"),
        ]
        exchanges = len(site.exchanges())
        for change, status, message in cases:
            with self.subTest(change=change):
                answer, page, _ = post("result.php",
                                       {**GOOD, "order_key": secrets.token_hex(16), **change})
                self.assertEqual(answer, status)
                self.assertIn(message, page)
        self.assertEqual(len(site.exchanges()), exchanges)


class WhoSeesOrders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        status, _, headers = post("result.php", {**GOOD, "order_key": secrets.token_hex(16)})
        assert status == 303, status
        cls.link = headers["Location"]
        cls.order = re.search(r"id=(\d+)", cls.link).group(1)

    def test_the_buyer_sees_the_order_by_its_link_only(self):
        cases = [(self.link, 200), (f"order.php?id={self.order}", 404),
                 (f"order.php?id={self.order}&key={'0' * 32}", 404),
                 (f"order.php?id={self.order}&key[]=x", 404), ("order.php?id=999999", 404)]
        for page, status in cases:
            with self.subTest(page=page):
                self.assertEqual(request(page)[0], status)

    def test_the_order_list_and_cancel_are_the_merchants(self):
        cookie = request("login.php")[2]["Set-Cookie"]
        self.assertIn("SameSite=Strict", cookie)
        self.assertIn("HttpOnly", cookie)
        # Without a login: to the login page, nothing shown, nothing cancelled.
        for status, page, headers in (request("orders.php"),
                                      post("cancel.php", {"id": self.order})):
            self.assertEqual((status, headers["Location"]), (303, "login.php"))
            self.assertNotIn(self.order, page)
        status, page, _ = post("login.php", {"name": shopsite.ADMIN_NAME, "password": "wrong"},
                               client())
        self.assertEqual(status, 401)
        merchant = logged_in()
        status, page, _ = request("orders.php", opener=merchant)
        self.assertEqual(status, 200)
        self.assertIn(f'id="order-{self.order}"', page)
        # Logged in, but without the list's token (a post from another site's page).
        for form in ({"id": self.order}, {"id": self.order, "csrf": "0" * 32}):
            with self.subTest(form=form):
                self.assertEqual(post("cancel.php", form, merchant)[0], 403)
        self.assertEqual(post("cancel.php", {"id": "999999", "csrf": token(page)}, merchant)[0],
                         409)
        self.assertEqual(request("cancel.php?id=" + self.order, opener=merchant)[0], 403)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
