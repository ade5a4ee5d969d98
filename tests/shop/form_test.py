#!/usr/bin/python3
"""form_test.py ROOT BUILD ADDRESS PORT: what the shop refuses before any payment starts, against
the shop that apache_site.py serves. A refused form never reaches the gateway.
"""
import pathlib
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


def post(page, form):
    try:
        with urllib.request.urlopen(BASE + page, urllib.parse.urlencode(form).encode(),
                                    timeout=60) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as answer:
        return answer.code, answer.read().decode()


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
        ]
        exchanges = len(site.exchanges())
        for change, status, message in cases:
            with self.subTest(change=change):
                answer, page = post("result.php", {**GOOD, **change})
                self.assertEqual(answer, status)
                self.assertIn(message, page)
        self.assertEqual(len(site.exchanges()), exchanges)

    def test_cancel_needs_a_paid_order_and_a_post(self):
        status, page = post("cancel.php", {"id": "999999"})
        self.assertEqual(status, 409)
        with self.assertRaises(urllib.error.HTTPError) as answer:
            urllib.request.urlopen(BASE + "cancel.php?id=1", timeout=60)
        self.assertEqual(answer.exception.code, 409)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
