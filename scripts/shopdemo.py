#!/usr/bin/python3
"""shopdemo.py BUILD [--address A] [--port P] [--serve] [--keep] [--no-logs]

The demo shop under PHP's built-in server on A:P (127.0.80.1:8080 unless given; A must lie in
127.0.0.0/8), with the test gateway on A behind it and the payment module of BUILD. One buyer
pays by card through the pages, over HTTP as a browser would; then the result, what the gateway
saw and the transaction log are printed, and a summary. --serve then keeps the shop up until
interrupted, for a person with a browser. The scratch folder is removed at the end unless --keep.
"""
import argparse
import html
import re
import shutil
import signal
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

import shopsite

BUYER = {"product": "tea", "buyername": "홍길동", "buyertel": "010-1234-5678",
         "buyeremail": "buyer@example.com", "cardnumber": "4111-1111-1111-1111",
         "cardexpm": "12", "cardexpy": "30", "cardquota": "00"}


def loopback(address):
    try:
        return shopsite.check_address(address)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def arguments():
    # The build folder comes from demo.sh (and the tests), never from the user: left out of
    # the help.
    parser = argparse.ArgumentParser(
        prog="demo.sh",
        usage="%(prog)s [-h] [--address A] [--port P] [--serve] [--keep] [--no-logs]",
        description="Installs what is missing, builds, and runs the demo shop.")
    parser.add_argument("build", help=argparse.SUPPRESS)
    parser.add_argument("--address", default="127.0.80.1", type=loopback, metavar="A",
                        help="loopback address of the shop and the test gateway")
    parser.add_argument("--port", default=8080, type=int, metavar="P", help="the shop's port")
    parser.add_argument("--serve", action="store_true", help="stay up for a browser")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("--no-logs", action="store_true", help="leave the log dump out")
    return parser.parse_args()


def heading(text):
    print(f"\n== {text}", flush=True)


def fetch(url, form=None):
    """The page's status and text; redirects are followed, as a browser does."""
    data = urllib.parse.urlencode(form).encode() if form else None
    try:
        with urllib.request.urlopen(url, data, timeout=120) as answer:
            return answer.status, answer.geturl(), answer.read().decode()
    except urllib.error.HTTPError as answer:
        return answer.code, answer.geturl(), answer.read().decode()


def field(page, element_id):
    found = re.search(f'id="{element_id}">([^<]*)<', page)
    return html.unescape(found.group(1)) if found else ""


def visible_text(page):
    body = re.search(r"<main>(.*)</main>", page, re.S)
    text = re.sub(r"<[^>]+>", " ", body.group(1) if body else page)
    return re.sub(r"\s+", " ", html.unescape(text)).strip()


def pay(base):
    """One payment through the pages; returns the TID of an acknowledged approval, or None."""
    heading("1. the product page")
    status, _, page = fetch(base)
    print(f"   GET {base} -> {status}")
    for name, price in re.findall(r"<h2>([^<]+)</h2>.*?class=\"price\">([^<]+)<", page, re.S):
        print(f"   {html.unescape(name)}  {price}")

    heading("2. the payment form of 제주 녹차 세트")
    status, _, page = fetch(base + "pay.php?product=tea")
    print(f"   GET {base}pay.php?product=tea -> {status}")
    # The form's one-time key: a second post of it shows this order instead of paying again.
    order_key = re.search(r'name="order_key" value="([0-9a-f]{32})"', page).group(1)

    heading("3. the buyer pays with the test card 4111-1111-1111-1111")
    status, url, page = fetch(base + "result.php", {**BUYER, "order_key": order_key})
    print(f"   POST {base}result.php -> {status}, page {url}")
    print(f"   {visible_text(page)}")
    tid = field(page, "tid")
    return tid if status == 200 and "order.php" in url and tid else None


def show_gateway(site):
    heading("what the test gateway saw")
    for line in site.gateway_lines()[1:]:
        print(f"   {line}")


def show_logs(site):
    for name, text in site.logs().items():
        heading(f"transaction log {name}")
        print(text.replace("\r\n", "\n").rstrip())


def serve(base):
    heading(f"the shop is at {base}")
    print("   Open it in a browser: pay with any card number of 13 to 19 digits, see the order "
          "list, cancel an order. Ctrl-C ends the demo.")
    print(f"   The order list is the merchant's: log in as '{shopsite.ADMIN_NAME}' with the "
          f"password '{shopsite.ADMIN_PASSWORD}'.", flush=True)

    def interrupt(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupt)
    try:
        while True:
            signal.pause()
    except KeyboardInterrupt:
        pass


def summary(site, tid, keep):
    heading("summary")
    if tid:
        print(f"   The shop took a card payment of 12,000원 through its pages: approved, "
              f"recorded in the order book and acknowledged at the gateway (TID {tid}).")
    else:
        print("   The payment through the shop's pages did not end in an acknowledged "
              "approval; the page's text and the logs above say why.")
    if keep:
        print(f"   Transaction log: {site.module / 'log'}")
        print(f"   Test gateway:    {site.gateway_output}")
        print(f"   PHP server:      {site.root / 'php-server.out'}")
        print(f"   Orders:          {site.data / 'orders.sqlite'}")
    else:
        print(f"   The scratch folder {site.root} (transaction log, gateway output, orders) is "
              "removed now; run demo.sh --keep to keep it.")


def main():
    args = arguments()
    root = tempfile.mkdtemp(prefix="shopdemo-")
    site = shopsite.Site(root, args.build, args.address)
    base = f"http://{args.address}:{args.port}/"
    tid = None
    try:
        site.make()
        site.start_gateway()
        site.start_php_server(args.port)
        print(f"shop on {base}, test gateway on {args.address}, scratch folder {root}")
        tid = pay(base)
        if not any(kind == "Ack" and acked == tid for kind, acked, _ in site.exchanges()):
            tid = None
        show_gateway(site)
        if not args.no_logs:
            show_logs(site)
        if args.serve:
            serve(base)
    finally:
        site.stop()
        summary(site, tid, args.keep)
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    return 0 if tid else 1


if __name__ == "__main__":
    sys.exit(main())
