#!/usr/bin/python3
"""login_test.py ROOT BUILD ADDRESS PORT: the merchant's log-in on the shop that apache_site.py
serves: failed log-ins lock the account and the address, and a log-in gives the session a new
ID and a new CSRF token. Each client comes from a loopback address of its own (the shop locks
per address), none of the other tests' addresses.
"""
import functools
import http.client
import http.cookiejar
import pathlib
import re
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import shopsite  # noqa: E402
from apache_site import LOGIN_LOCK_SECONDS  # noqa: E402

ROOT, BUILD, ADDRESS, PORT = sys.argv[1:5]
BASE = f"http://{ADDRESS}:{PORT}/"
SESSION_COOKIE = "shop_session"
LOCK_GUARD_SECONDS = 120  # a guard only: the waits end when the page lets the log-in in


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class FromAddress(urllib.request.HTTPHandler):
    def __init__(self, source):
        super().__init__()
        self.source = source

    def http_open(self, req):
        return self.do_open(
            functools.partial(http.client.HTTPConnection, source_address=(self.source, 0)), req)


class Client:
    """A browser of its own at a source address: cookies kept, redirects not followed."""

    def __init__(self, source):
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(
            NoRedirect, FromAddress(source), urllib.request.HTTPCookieProcessor(self.cookies))

    def request(self, page, form=None):
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        try:
            with self.opener.open(BASE + page, data, timeout=60) as answer:
                return answer.status, answer.read().decode(), answer.headers
        except urllib.error.HTTPError as answer:
            return answer.code, answer.read().decode(), answer.headers

    def token(self):
        _, page, _ = self.request("login.php")
        return re.search(r'name="csrf" value="([0-9a-f]+)"', page).group(1)

    def log_in(self, token, name=shopsite.ADMIN_NAME, password=shopsite.ADMIN_PASSWORD):
        return self.request("login.php", {"csrf": token, "name": name, "password": password})

    def session(self):
        return next(c.value for c in self.cookies if c.name == SESSION_COOKIE)

    def plant(self, session):
        """Sends `session` as the session cookie, as a page of another site could make it."""
        self.cookies.set_cookie(http.cookiejar.Cookie(
            0, SESSION_COOKIE, session, None, False, ADDRESS, True, False, "/", True, False, None,
            False, None, None, {}))


def wait_for_log_in(client, token):
    """Logs in as soon as the lock the page names has passed; the status of the last try."""
    deadline = time.monotonic() + LOCK_GUARD_SECONDS
    while True:
        status, _, headers = client.log_in(token)
        if status != 429 or time.monotonic() > deadline:
            return status
        time.sleep(int(headers["Retry-After"]))


class Throttle(unittest.TestCase):
    def test_failures_lock_the_account_until_the_lock_passes(self):
        guesser, merchant = Client("127.0.151.21"), Client("127.0.151.22")
        token = guesser.token()
        answers = [guesser.log_in(token, password=f"guess {n}") for n in range(200)]
        # The fifth failure locks the name, and the page says so at once; the guesses after it
        # are refused without being tried.
        self.assertEqual([status for status, _, _ in answers], [401] * 4 + [429] * 196)
        status, page, headers = answers[-1]
        self.assertRegex(page, r'<li id="login-error">로그인에 여러 번 실패해 잠시 막혔습니다\. '
                               r'<span id="wait">\d+</span>초 뒤에')
        self.assertGreater(int(headers["Retry-After"]), 0)
        # The right password, from anywhere, waits for the lock too.
        merchant_token = merchant.token()
        self.assertEqual(merchant.log_in(merchant_token)[0], 429)
        self.assertEqual(wait_for_log_in(merchant, merchant_token), 303)

    def test_failures_lock_the_address_for_every_name_and_the_lock_grows(self):
        guesser, merchant = Client("127.0.151.23"), Client("127.0.151.24")
        token = guesser.token()
        # One guess per name: no name reaches its own limit, the address does at 20.
        statuses = [guesser.log_in(token, name=f"guess{n}")[0] for n in range(21)]
        self.assertEqual(statuses, [401] * 19 + [429] * 2)
        status, _, headers = guesser.log_in(token)
        self.assertEqual(status, 429)
        self.assertEqual(merchant.log_in(merchant.token())[0], 303)
        # Once the lock has passed, the next failure locks the address twice as long.
        deadline = time.monotonic() + LOCK_GUARD_SECONDS
        while int(headers["Retry-After"]) <= LOGIN_LOCK_SECONDS and time.monotonic() < deadline:
            time.sleep(int(headers["Retry-After"]))
            status, _, headers = guesser.log_in(token, name="guess-again")
            self.assertEqual(status, 429)
        # (A second may tick between the lock's start and the page's count of what is left.)
        self.assertIn(int(headers["Retry-After"]), (2 * LOGIN_LOCK_SECONDS - 1, 2 * LOGIN_LOCK_SECONDS))


class SessionAtLogIn(unittest.TestCase):
    def test_log_in_gives_a_new_session_id_and_token(self):
        client = Client("127.0.151.25")
        token = client.token()
        before = client.session()
        self.assertEqual(client.log_in(token)[0], 303)
        self.assertNotEqual(client.session(), before)
        self.assertNotEqual(client.token(), token)
        self.assertEqual(client.request("orders.php")[0], 200)
        # The session ID seen before the log-in is worth nothing after it.
        stale = Client("127.0.151.25")
        stale.plant(before)
        self.assertEqual(stale.request("orders.php")[0], 303)

    def test_a_planted_session_id_is_not_taken(self):
        client = Client("127.0.151.25")
        planted = "a" * 32
        client.plant(planted)
        client.token()
        self.assertNotEqual(client.session(), planted)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
