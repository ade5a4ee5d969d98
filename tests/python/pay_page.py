#!/usr/bin/python3
"""pay_page.py ORDER_KEY PRICE: the WSGI checkout's payment page (examples/wsgi/checkout.py,
/result) for one post of the payment form, run in a process of its own as the kill test runs
the shop's pages. The shop's settings come from the environment; SHOP_CATALOG sells an item
"pPRICE" at each price asked for. Prints READY once the checkout is loaded, then the answer's
status line and its Location.
"""
import io
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "examples", "wsgi"))
import checkout  # noqa: E402

# The kill test draws its moments from here: the interpreter's start is not the payment's.
print("READY", flush=True)
order_key, price = sys.argv[1:3]
form = urllib.parse.urlencode({
    "product": f"p{price}", "order_key": order_key, "buyername": "홍길동",
    "buyertel": "010-1234-5678", "buyeremail": "buyer@example.com",
    "cardnumber": "4111111111111111", "cardexpm": "12", "cardexpy": "30", "cardquota": "00",
}).encode()
environ = {"REQUEST_METHOD": "POST", "PATH_INFO": "/result", "QUERY_STRING": "",
           "CONTENT_LENGTH": str(len(form)), "wsgi.input": io.BytesIO(form),
           "wsgi.errors": sys.stderr, "REMOTE_ADDR": "127.0.0.1", "HTTP_HOST": "127.0.0.1"}


def start_response(status, headers):
    print(status, dict(headers).get("Location", ""))


b"".join(checkout.application(environ, start_response))
