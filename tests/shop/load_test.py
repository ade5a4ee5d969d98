#!/usr/bin/python3
"""load_test.py ROOT BUILD ADDRESS PORT: twenty buyers pay at the same moment through the shop
that apache_site.py serves. Each must get an approval of their own, the gateway must see every
approval acknowledged exactly once, and the transaction log must hold every line of every
payment.
"""
import collections
import html
import pathlib
import re
import secrets
import sys
import threading
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import shopsite  # noqa: E402

ROOT, BUILD, ADDRESS, PORT = sys.argv[1:5]
BASE = f"http://{ADDRESS}:{PORT}/"
BUYERS = 20
# A guard against a hung server, not a speed requirement.
REQUEST_BOUND = 120

# "LEVEL [time stamp] <handle> message", the level word padded to six characters; a line ends
# with CR LF, and a message may hold line feeds of its own (the END line's result message).
LOG_LINE = re.compile(r"^(INFO  |DEBUG |ERROR )\[[^\]]+\] <(\d{8})> (.*)$", re.S)


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def pay(buyer, results, start):
    form = urllib.parse.urlencode({
        "product": "tea", "buyername": f"구매자{buyer:02d}", "buyertel": "010-1234-5678",
        "buyeremail": f"buyer{buyer}@example.com", "cardnumber": "4111111111111111",
        "cardexpm": "12", "cardexpy": "30", "cardquota": "00",
        "order_key": secrets.token_hex(16)}).encode()
    opener = urllib.request.build_opener(NoRedirect)
    start.wait()
    try:
        opener.open(BASE + "result.php", form, timeout=REQUEST_BOUND)
        results[buyer] = "no redirect to the order"
    except urllib.error.HTTPError as answer:
        if answer.code != 303:
            results[buyer] = f"HTTP {answer.code}: {answer.read().decode(errors='replace')}"
            return
        order = urllib.request.urlopen(BASE + answer.headers["Location"],
                                       timeout=REQUEST_BOUND).read().decode()
        results[buyer] = {name: html.unescape(re.search(f'id="{name}">([^<]*)<', order).group(1))
                          for name in ("tid", "authcode")}


class TwentyBuyers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        site = shopsite.Site(ROOT, BUILD, ADDRESS)
        exchanges_before = len(site.exchanges())
        results = {}
        start = threading.Barrier(BUYERS)
        buyers = [threading.Thread(target=pay, args=(n, results, start)) for n in range(BUYERS)]
        for buyer in buyers:
            buyer.start()
        for buyer in buyers:
            buyer.join(REQUEST_BOUND * 2)
        cls.results = results
        cls.exchanges = site.exchanges()[exchanges_before:]
        cls.logs = site.logs()

    def approvals(self):
        return [r for r in self.results.values() if isinstance(r, dict)]

    def test_every_buyer_has_an_approval_of_their_own(self):
        failures = {b: r for b, r in self.results.items() if not isinstance(r, dict)}
        self.assertEqual(failures, {})
        self.assertEqual(len(self.results), BUYERS)
        tids = [r["tid"] for r in self.approvals()]
        self.assertEqual(len(set(tids)), BUYERS)
        self.assertEqual(len({r["authcode"] for r in self.approvals()}), BUYERS)

    def test_gateway_sees_each_approval_acknowledged_once(self):
        kinds = collections.Counter((kind, tid) for kind, tid, _ in self.exchanges)
        for approval in self.approvals():
            self.assertEqual(kinds[("PayIt", approval["tid"])], 1, approval)
            self.assertEqual(kinds[("Ack", approval["tid"])], 1, approval)
        self.assertEqual(sum(n for (kind, _), n in kinds.items() if kind == "Ack"), BUYERS)

    def test_log_holds_every_line_of_every_payment(self):
        lines = [line for text in self.logs.values() for line in text.split("\r\n") if line]
        by_handle = collections.defaultdict(list)
        for line in lines:
            parsed = LOG_LINE.match(line)
            self.assertIsNotNone(parsed, f"not a whole log line: {line!r}")
            by_handle[parsed.group(2)].append(parsed.group(3))
        steps = {}
        for approval in self.approvals():
            handles = [h for h, messages in by_handle.items()
                       if any(approval["tid"] in m for m in messages)]
            self.assertEqual(len(handles), 1, approval)
            # The run's own texts: what differs between payments is only numbers and TIDs.
            steps[approval["tid"]] = tuple(
                re.sub(r"[0-9A-Za-z]{40}|\d+", "#", m) for m in by_handle[handles[0]])
        runs = collections.Counter(steps.values())
        self.assertEqual(len(runs), 1, "payments logged different steps:\n" +
                         "\n\n".join("\n".join(run) for run in runs))
        run = next(iter(runs))
        self.assertTrue(run[0].startswith("START"), run)
        self.assertTrue(run[-1].startswith("END"), run)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
