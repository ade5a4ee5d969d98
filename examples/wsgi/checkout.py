"""The demo shop's checkout as a WSGI application, for Apache with mod_wsgi (daemon mode).

The same order book and the same safety as the PHP shop (examples/shop/): the order is written
'pending' under the form's one-time key before the payment starts, so a second post of that
form shows the first order instead of paying again; the approval is recorded on the order and
only then acknowledged; the order is 'paid' once the Ack answers "SUCCESS". An order is shown
to its buyer (the secret of the link the payment gave) or the logged-in merchant; the order
list and cancellations are the merchant's, behind a login and a CSRF token.

Settings come from the server (SetEnv, or the process environment): SHOP_DATABASE, SHOP_MID,
SHOP_PGID, SHOP_KEYPHRASE, SHOP_ADMINS (lines "name:salt:scrypt hash", both hexadecimal; see
make_admin_line), SHOP_CATALOG (a JSON file of the catalogue's shape, optional), SHOP_URL,
SHOP_STYLESHEET (default: the PHP shop's style.css beside this folder), SHOP_LOGIN_LOCK_SECONDS
(the first lock after repeated failed log-ins, default 60).
"""

import datetime
import fcntl
import hashlib
import hmac
import html
import json
import os
import re
import secrets
import sqlite3
import threading
import time
import urllib.parse
from contextlib import contextmanager
from http import cookies

from win32com.client import Dispatch

HERE = os.path.dirname(os.path.abspath(__file__))
STYLESHEET = os.path.join(HERE, "..", "shop", "style.css")

CATALOG = {
    "tea": {"name": "제주 녹차 세트", "price": 12000,
            "about": "제주에서 자란 찻잎 세 가지를 한 상자에 담았습니다."},
    "book": {"name": "한국어 입문서", "price": 18500,
             "about": "처음 배우는 사람을 위한 쉬운 문법과 대화 예문."},
    "cup": {"name": "백자 찻잔", "price": 25000, "about": "손으로 빚어 구운 흰 찻잔 한 쌍."},
    "cloth": {"name": "무명 손수건", "price": 4500, "about": "삶아 써도 좋은 도톰한 무명."},
}
INSTALMENTS = {"00": "일시불", "02": "2개월", "03": "3개월", "06": "6개월"}
STATUS = {"pending": "처리 중", "paid": "결제 완료", "failed": "결제 실패", "cancelled": "취소됨"}

# The PHP shop's order book, so that either shop's pages and reconcile.php read the other's.
ORDER_SCHEMA = """
    CREATE TABLE IF NOT EXISTS orders (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        order_key TEXT NOT NULL UNIQUE,
        secret TEXT NOT NULL,
        product TEXT NOT NULL,
        goodname TEXT NOT NULL,
        price INTEGER NOT NULL,
        buyername TEXT NOT NULL,
        buyertel TEXT NOT NULL,
        buyeremail TEXT NOT NULL,
        tid TEXT UNIQUE,
        authcode TEXT NOT NULL DEFAULT '',
        status TEXT NOT NULL CHECK (status IN ('pending', 'paid', 'failed', 'cancelled')),
        ordered TEXT NOT NULL,
        cancelled TEXT
    );
    CREATE TABLE IF NOT EXISTS login_failures (
        subject TEXT PRIMARY KEY,
        failures INTEGER NOT NULL,
        last_failure BIGINT NOT NULL,
        locked_until BIGINT NOT NULL,
        next_lock BIGINT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS checkout_sessions (
        id TEXT PRIMARY KEY,
        csrf TEXT NOT NULL,
        merchant TEXT,
        started REAL NOT NULL DEFAULT (julianday('now'))
    );
"""


class Refusal(Exception):
    """A page that ends with a failure page: status, title, message."""


def make_admin_line(name, password):
    """A line of SHOP_ADMINS for a merchant's login."""
    salt = secrets.token_bytes(16)
    return f"{name}:{salt.hex()}:{scrypt(password, salt).hex()}"


def scrypt(password, salt):
    return hashlib.scrypt(password.encode(), salt=salt, n=2**14, r=8, p=1)


class Request:
    def __init__(self, environ):
        self.environ = environ
        self.method = environ["REQUEST_METHOD"]
        self.path = environ.get("PATH_INFO", "") or "/"
        self.query = dict(urllib.parse.parse_qsl(environ.get("QUERY_STRING", "")))
        self.form = {}
        if self.method == "POST":
            length = int(environ.get("CONTENT_LENGTH") or 0)
            body = environ["wsgi.input"].read(min(length, 64 * 1024)).decode("utf-8", "replace")
            self.form = dict(urllib.parse.parse_qsl(body))
        jar = cookies.SimpleCookie(environ.get("HTTP_COOKIE", ""))
        self.session_id = jar["checkout_session"].value if "checkout_session" in jar else ""

    def setting(self, name, required=True):
        value = self.environ.get(name) or os.environ.get(name, "")
        if required and not value:
            raise RuntimeError(f"the server does not set {name}")
        return value


# ---- order book ------------------------------------------------------------------------------

_books = threading.local()  # each thread of the daemon keeps its connection from page to page


def order_book(request):
    path = request.setting("SHOP_DATABASE")
    book = getattr(_books, "connection", None)
    if book is None or getattr(_books, "path", None) != path:
        book = sqlite3.connect(path, timeout=30, isolation_level=None)
        book.row_factory = sqlite3.Row
        book.execute("PRAGMA journal_mode = WAL")
        book.executescript(ORDER_SCHEMA)
        _books.connection, _books.path = book, path
    return book


def open_lock(path):
    """The writers' lock. Whoever wrote first made it (the server's user, or root running the
    shop's reconcile.php); taking the lock needs only reading it."""
    try:
        return open(path, "a")
    except PermissionError:
        return open(path)


@contextmanager
def writing(request, durable=True):
    """Writers take turns on the lock file beside the database, as the PHP shop's do; a durable
    change is on disk when the block ends."""
    with open_lock(request.setting("SHOP_DATABASE") + ".lock") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        book = order_book(request)
        book.execute(f"PRAGMA synchronous = {'FULL' if durable else 'NORMAL'}")
        yield book


def open_order(request, order_key, product, buyer):
    """The pending order of the form's key, made now; None when that key already has one."""
    with writing(request, durable=False) as book:
        cursor = book.execute(
            "INSERT INTO orders (order_key, secret, product, goodname, price, buyername, buyertel,"
            " buyeremail, status, ordered) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending',"
            " datetime('now', 'localtime')) ON CONFLICT (order_key) DO NOTHING",
            (order_key, secrets.token_hex(16), product["id"], product["name"], product["price"],
             buyer["name"], buyer["tel"], buyer["email"]))
        return cursor.lastrowid if cursor.rowcount == 1 else None


def record_approval(request, order_id, tid, authcode):
    with writing(request) as book:
        book.execute("UPDATE orders SET tid = ?, authcode = ? WHERE id = ?",
                     (tid, authcode, order_id))


def set_status(request, order_id, status):
    cancelled = "datetime('now', 'localtime')" if status == "cancelled" else "NULL"
    with writing(request) as book:
        book.execute(f"UPDATE orders SET status = ?, cancelled = {cancelled} WHERE id = ?",
                     (status, order_id))


def find_order(request, column, value):
    return order_book(request).execute(f"SELECT * FROM orders WHERE {column} = ?",
                                       (value,)).fetchone()


def order_link(order):
    return f"order?id={order['id']}&key={order['secret']}"


# ---- merchant --------------------------------------------------------------------------------

# A session lasts a day from its start.
SESSION_LIVE = "started > julianday('now') - 1"


def find_session(request):
    if not request.session_id:
        return None
    return order_book(request).execute(
        f"SELECT * FROM checkout_sessions WHERE id = ? AND {SESSION_LIVE}",
        (request.session_id,)).fetchone()


def session(request):
    """(id, csrf token, merchant) of the request's session, made when it has none."""
    row = find_session(request)
    if row is None:
        with writing(request, durable=False) as book:
            # Every visitor of the login page makes one: the ended ones go as new ones come.
            book.execute(f"DELETE FROM checkout_sessions WHERE NOT {SESSION_LIVE}")
            row = {"id": secrets.token_hex(32), "csrf": secrets.token_hex(16), "merchant": None}
            book.execute("INSERT INTO checkout_sessions (id, csrf) VALUES (?, ?)",
                         (row["id"], row["csrf"]))
    return row["id"], row["csrf"], row["merchant"]


def same(given, kept):
    """A secret compared in constant time; any text may be given."""
    return hmac.compare_digest(given.encode(), kept.encode())


def has_csrf_token(request, csrf):
    return same(request.form.get("csrf", ""), csrf)


def log_in(request, name, password):
    """The new session's id when name and password match a line of SHOP_ADMINS and no lock on
    the name or the address stands (see claim_login_attempt); else None."""
    subjects = login_subjects(request, name)
    if not claim_login_attempt(request, subjects) or not is_admin(request, name, password):
        return None
    with writing(request, durable=False) as book:
        book.executemany("DELETE FROM login_failures WHERE subject = ?",
                         [(subject,) for subject in subjects])
        # A new session on login: a session id or CSRF token seen before it is worth nothing.
        book.execute("DELETE FROM checkout_sessions WHERE id = ?", (request.session_id,))
    request.session_id = ""
    session_id, _, _ = session(request)
    with writing(request, durable=False) as book:
        book.execute("UPDATE checkout_sessions SET merchant = ? WHERE id = ?", (name, session_id))
    return session_id


def is_admin(request, name, password):
    with open(request.setting("SHOP_ADMINS")) as admins:
        for line in admins.read().splitlines():
            user, _, rest = line.partition(":")
            salt, _, hashed = rest.partition(":")
            if same(name, user) and re.fullmatch("[0-9a-f]+", salt + hashed) and \
                    same(scrypt(password, bytes.fromhex(salt)).hex(), hashed):
                return True
    return False


# ---- log-in throttle -------------------------------------------------------------------------

# Failed log-ins per account name and per client address, in the PHP shop's table and by its
# rules: after its free failures a subject is locked, first for SHOP_LOGIN_LOCK_SECONDS
# (default 60), and each failure after a lock locks it for twice as long as the last, up to an
# hour. While locked, a log-in is refused before its password is looked at and does not count.
# A success clears both subjects; a subject quiet for a day is forgotten.
LOGIN_LOCK_LIMIT = 3600
LOGIN_FORGET_AFTER = 86400


def login_subjects(request, name):
    """Subject: its free failures. An address gets more: an office's staff may share one."""
    return {"address:" + request.environ.get("REMOTE_ADDR", ""): 20, "account:" + name[:64]: 5}


def login_wait(request, subjects):
    """Seconds until no lock on the subjects stands; 0 when none does."""
    marks = ", ".join("?" * len(subjects))
    (until,) = order_book(request).execute(
        f"SELECT MAX(locked_until) FROM login_failures WHERE subject IN ({marks})",
        list(subjects)).fetchone()
    return max(0, (until or 0) - int(time.time()))


def claim_login_attempt(request, subjects):
    """Counts this attempt as a failure of each subject before its password is checked, under
    the writers' lock together with the test for a lock: attempts made at once cannot outrun
    the lock that one of them sets. False when a subject is locked."""
    first_lock = max(1, int(request.setting("SHOP_LOGIN_LOCK_SECONDS", required=False) or 60))
    with writing(request, durable=False) as book:
        if login_wait(request, subjects) > 0:
            return False
        now = int(time.time())
        book.execute("DELETE FROM login_failures WHERE last_failure < ? AND locked_until <= ?",
                     (now - LOGIN_FORGET_AFTER, now))
        for subject, free in subjects.items():
            book.execute("INSERT INTO login_failures (subject, failures, last_failure,"
                         " locked_until, next_lock) VALUES (?, 0, ?, 0, ?)"
                         " ON CONFLICT (subject) DO NOTHING", (subject, now, first_lock))
            book.execute("UPDATE login_failures SET failures = failures + 1, last_failure = ?,"
                         " locked_until = CASE WHEN failures >= ? THEN ? + next_lock ELSE 0 END,"
                         " next_lock = CASE WHEN failures < ? THEN next_lock"
                         " WHEN next_lock > ? THEN ? ELSE next_lock * 2 END"
                         " WHERE subject = ?",
                         (now, free - 1, now, free - 1, LOGIN_LOCK_LIMIT // 2, LOGIN_LOCK_LIMIT,
                          subject))
    return True


def session_cookie(session_id):
    return ("Set-Cookie",
            f"checkout_session={session_id}; Path=/; HttpOnly; SameSite=Strict")


# ---- payment ---------------------------------------------------------------------------------

class Payment:
    """One transaction of the payment module; its handle goes when the block ends, so a page
    that stops early leaves no transaction behind (and an approval without Ack is withdrawn)."""

    def __init__(self, request, action_type):
        self.module = Dispatch("ORVtx41.ORVtx41")
        self.handle = self.module.Initialize("")
        self.module.SetActionType(self.handle, action_type)
        self.set({"mid": request.setting("SHOP_MID"), "pgid": request.setting("SHOP_PGID"),
                  "admin": request.setting("SHOP_KEYPHRASE"),
                  "uip": request.environ.get("REMOTE_ADDR", "127.0.0.1")})

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.module.Destroy(self.handle)

    def set(self, fields):
        for name, value in fields.items():
            self.module.SetField(self.handle, name, str(value))

    def start(self):
        self.module.StartAction(self.handle)
        return self.result("resultcode")

    def result(self, name):
        return self.module.GetResult(self.handle, name)

    def ack(self):
        return self.module.Ack(self.handle) == "SUCCESS"


# ---- pages -----------------------------------------------------------------------------------

def h(text):
    return html.escape(str(text), quote=True)


def won(price):
    return f"{price:,}원"


def page(title, body, status="200 OK", headers=()):
    text = f"""<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{h(title)} - 데모 상점</title>
<link rel="stylesheet" href="style.css">
</head>
<body>
<header>
  <a class="shop" href="./">데모 상점</a>
  <nav><a href="./">상품</a><a href="orders">주문 목록</a></nav>
</header>
<main>
<h1>{h(title)}</h1>
{body}</main>
</body>
</html>
""".encode()
    return status, [("Content-Type", "text/html; charset=UTF-8"), *headers], text


def failure(status, title, message):
    return page(title, f'<section class="panel notice failed"><p>{h(message)}</p>'
                       '<p><a class="button" href="./">상품 목록으로</a></p></section>', status)


def redirect(location, headers=()):
    return "303 See Other", [("Location", location), *headers], b""


def catalog(request):
    path = request.setting("SHOP_CATALOG", required=False)
    if not path:
        return CATALOG
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def product_of(request, product_id):
    found = catalog(request).get(product_id)
    return {**found, "id": product_id} if found else None


def goods_page(request):
    items = "".join(
        f'<li id="product-{h(pid)}"><h2>{h(p["name"])}</h2><p>{h(p["about"])}</p>'
        f'<p class="price">{won(p["price"])}</p>'
        f'<a class="button buy" href="pay?product={urllib.parse.quote(pid)}">구매하기</a></li>'
        for pid, p in catalog(request).items())
    return page("상품", f'<ul class="goods">{items}</ul>\n')


def payment_form(product, form, errors):
    order_key = form.get("order_key", "")
    if not re.fullmatch("[0-9a-f]{32}", order_key):
        order_key = secrets.token_hex(16)
    value = lambda name: h(form.get(name, "").strip())
    choices = lambda options, chosen: "".join(
        f'<option value="{h(k)}"{" selected" if k == chosen else ""}>{h(v)}</option>'
        for k, v in options.items())
    months = {f"{m:02d}": f"{m:02d}월" for m in range(1, 13)}
    this_year = datetime.date.today().year % 100
    years = {f"{y:02d}": f"20{y:02d}년" for y in range(this_year, this_year + 11)}
    listed = "".join(f"<li>{h(e)}</li>" for e in errors)
    return (f'<div class="purchase"><section class="panel"><h2>{h(product["name"])}</h2>'
            f'<p class="price">{won(product["price"])}</p></section>'
            + (f'<ul class="errors">{listed}</ul>' if errors else "") +
            f'''<form class="payment panel" method="post" action="result">
<input type="hidden" name="product" value="{h(product["id"])}">
<input type="hidden" name="order_key" value="{h(order_key)}">
<label>이름 <input name="buyername" required maxlength="15" value="{value("buyername")}"></label>
<label>전화번호 <input name="buyertel" type="tel" required value="{value("buyertel")}"></label>
<label>이메일 <input name="buyeremail" type="email" required value="{value("buyeremail")}"></label>
<label>카드 번호 <input name="cardnumber" inputmode="numeric" autocomplete="cc-number" required placeholder="1234-5678-9012-3456"></label>
<div class="expiry"><label>유효기간 (월) <select name="cardexpm">{choices(months, form.get("cardexpm", "12"))}</select></label>
<label>유효기간 (년) <select name="cardexpy">{choices(years, form.get("cardexpy", "30"))}</select></label></div>
<label>할부 <select name="cardquota">{choices(INSTALMENTS, form.get("cardquota", "00"))}</select></label>
<button type="submit" id="pay">{won(product["price"])} 결제하기</button>
</form></div>
''')


def pay_page(request):
    product = product_of(request, request.query.get("product", ""))
    if product is None:
        return failure("404 Not Found", "상품 없음", "상품을 찾을 수 없습니다.")
    return page("결제", payment_form(product, {}, []))


def read_purchase(request):
    """The buyer's input and what is wrong with it; the price comes from the catalogue."""
    value = lambda name: request.form.get(name, "").strip()
    product = product_of(request, value("product"))
    buyer = {"name": value("buyername"), "tel": value("buyertel"), "email": value("buyeremail")}
    card = {"number": re.sub(r"[\s-]", "", value("cardnumber")), "month": value("cardexpm"),
            "year": value("cardexpy"), "quota": value("cardquota")}
    errors = []
    if product is None:
        errors.append("상품을 찾을 수 없습니다.")
    if not re.fullmatch("[0-9a-f]{32}", value("order_key")):
        errors.append("결제 양식이 만료되었습니다. 결제 화면을 다시 열어 주세요.")
    # Every text goes into a message of "name: value" lines: no control characters.
    if not buyer["name"] or re.search(r"[\x00-\x1f\x7f]", buyer["name"]):
        errors.append("이름을 확인해 주세요.")
    if not re.fullmatch(r"[0-9+() -]{7,20}", buyer["tel"]):
        errors.append("전화번호를 확인해 주세요.")
    if not re.fullmatch(r"[^@\s]+@[^@\s]+\.[^@\s]+", buyer["email"]):
        errors.append("이메일 주소를 확인해 주세요.")
    if not re.fullmatch("[0-9]{13,19}", card["number"]):
        errors.append("카드 번호는 13~19자리 숫자입니다.")
    if not re.fullmatch("0[1-9]|1[0-2]", card["month"]) or not re.fullmatch("[0-9]{2}", card["year"]):
        errors.append("유효기간을 확인해 주세요.")
    if card["quota"] not in INSTALMENTS:
        errors.append("할부 기간을 골라 주세요.")
    return product, buyer, card, errors


def result_page(request):
    if request.method != "POST":
        return redirect("./")
    product, buyer, card, errors = read_purchase(request)
    if errors:
        if product is None:
            return failure("404 Not Found", "결제", errors[0])
        return page("결제", payment_form(product, request.form, errors), "422 Unprocessable Entity")
    order_key = request.form["order_key"]
    order_id = open_order(request, order_key, product, buyer)
    if order_id is None:
        return redirect(order_link(find_order(request, "order_key", order_key)))
    with Payment(request, "formpay") as payment:
        payment.set({"url": request.setting("SHOP_URL", required=False) or
                     f"http://{request.environ.get('HTTP_HOST', '127.0.0.1')}/",
                     "currency": "WON", "paymethod": "Card", "goodname": product["name"],
                     "price": product["price"], "buyername": buyer["name"],
                     "buyertel": buyer["tel"], "buyeremail": buyer["email"],
                     "cardnumber": card["number"], "cardexpm": card["month"],
                     "cardexpy": card["year"], "cardquota": card["quota"],
                     "quotainterest": "0", "authentification": "01"})
        if payment.start() != "00":
            set_status(request, order_id, "failed")
            raise Refusal("402 Payment Required", "결제 거절",
                          "카드 결제가 거절되었습니다: " + payment.result("resultmsg"))
        tid = payment.result("tid")
        try:
            record_approval(request, order_id, tid, payment.result("authcode"))
        except sqlite3.Error as error:
            # Leaving the block destroys the transaction without Ack: the module withdraws it.
            print(f"checkout: order of {tid} not recorded, approval withdrawn: {error}",
                  file=request.environ["wsgi.errors"])
            raise Refusal("500 Internal Server Error", "결제 취소",
                          "주문을 기록하지 못해 결제를 취소했습니다. 카드 승인은 확정되지 않았습니다."
                          f" (거래번호 {tid})") from None
        if not payment.ack():
            # The module has already cancelled the payment at the gateway.
            set_status(request, order_id, "failed")
            raise Refusal("502 Bad Gateway", "결제 실패",
                          "결제 확인에 실패하여 결제가 취소되었습니다: " + payment.result("resultmsg"))
    set_status(request, order_id, "paid")
    return redirect(order_link(find_order(request, "id", order_id)))


def order_page(request):
    order = find_order(request, "id", request.query.get("id", ""))
    if order is None or not (same(request.query.get("key", ""), order["secret"])
                             or merchant_session(request)):
        # The same answer whether the order exists or not: numbers cannot be tried one by one.
        return failure("404 Not Found", "주문 없음", "찾으시는 주문이 없습니다.")
    paid = order["status"] == "paid"
    outcome = ("결제가 승인되었습니다. 주문해 주셔서 감사합니다." if paid else
               "결제를 처리하고 있습니다. 잠시 후 이 화면을 새로 고쳐 주세요."
               if order["status"] == "pending" else "이 주문은 결제되어 있지 않습니다.")
    return page("결제 완료" if paid else "주문 내역", f"""<section class="panel notice{'' if paid else ' failed'}">
<p id="outcome">{outcome}</p><dl class="facts">
<dt>주문 번호</dt><dd id="order">{order["id"]}</dd>
<dt>상품</dt><dd>{h(order["goodname"])}</dd>
<dt>금액</dt><dd>{won(order["price"])}</dd>
<dt>구매자</dt><dd>{h(order["buyername"])}</dd>
<dt>거래번호 (TID)</dt><dd class="code" id="tid">{h(order["tid"] or "")}</dd>
<dt>승인번호</dt><dd class="code" id="authcode">{h(order["authcode"])}</dd>
</dl><p><a class="button" href="./">상품 목록으로</a></p></section>
""")


def login_page(request):
    session_id, csrf, _ = session(request)
    headers = [session_cookie(session_id)]
    error, status = "", "200 OK"
    if request.method == "POST":
        request.session_id = session_id
        name = request.form.get("name", "")
        if has_csrf_token(request, csrf):
            logged_in = log_in(request, name, request.form.get("password", ""))
            if logged_in:
                return redirect("orders", [session_cookie(logged_in)])
        wait = login_wait(request, login_subjects(request, name))
        if wait > 0:
            status = "429 Too Many Requests"
            headers.append(("Retry-After", str(wait)))
            error = ("로그인에 여러 번 실패해 잠시 막혔습니다. "
                     f'<span id="wait">{wait}</span>초 뒤에 다시 시도해 주세요.')
        else:
            status, error = "401 Unauthorized", "아이디나 비밀번호가 맞지 않습니다."
    shown = f'<ul class="errors"><li id="login-error">{error}</li></ul>' if error else ""
    return page("상점 관리자 로그인", f"""{shown}<form class="payment panel" method="post" action="login">
<input type="hidden" name="csrf" value="{h(csrf)}">
<label>아이디 <input name="name" required autocomplete="username"></label>
<label>비밀번호 <input name="password" type="password" required autocomplete="current-password"></label>
<button type="submit" id="login">로그인</button>
</form>
""", status, headers)


def merchant_session(request):
    """(csrf token, merchant) of a logged-in merchant's session, else None."""
    row = find_session(request)
    return (row["csrf"], row["merchant"]) if row and row["merchant"] else None


def orders_page(request):
    merchant = merchant_session(request)
    if merchant is None:
        return redirect("login")
    csrf = merchant[0]
    notice = ""
    if request.query.get("cancelled", "").isdigit():
        notice = f'<p class="panel notice" id="message">주문 {int(request.query["cancelled"])}번을 취소했습니다.</p>'
    rows = ""
    for order in order_book(request).execute("SELECT * FROM orders ORDER BY id DESC"):
        action = (f'<form method="post" action="cancel"><input type="hidden" name="id" value="{order["id"]}">'
                  f'<input type="hidden" name="csrf" value="{h(csrf)}">'
                  '<button class="cancel" type="submit">취소</button></form>'
                  if order["status"] == "paid" else "")
        rows += (f'<tr id="order-{order["id"]}"><td class="number"><a href="order?id={order["id"]}">'
                 f'{order["id"]}</a></td><td>{h(order["goodname"])}</td>'
                 f'<td class="number">{won(order["price"])}</td><td>{h(order["buyername"])}</td>'
                 f'<td class="tid">{h(order["tid"] or "")}</td><td>{h(order["ordered"])}</td>'
                 f'<td class="status status-{h(order["status"])}">{h(STATUS[order["status"]])}</td>'
                 f'<td class="action">{action}</td></tr>')
    table = ('<div class="table-wrap"><table><thead><tr><th>번호</th><th>상품</th><th>금액</th>'
             '<th>구매자</th><th>거래번호</th><th>주문 시각</th><th>상태</th><th></th></tr></thead>'
             f'<tbody>{rows}</tbody></table></div>' if rows else "<p>아직 주문이 없습니다.</p>")
    return page("주문 목록", notice + table + "\n")


def cancel_page(request):
    merchant = merchant_session(request)
    if merchant is None:
        return redirect("login")
    if request.method != "POST" or not has_csrf_token(request, merchant[0]):
        return failure("403 Forbidden", "취소할 수 없음", "주문 목록에서 취소해 주세요.")
    order = find_order(request, "id", request.form.get("id", ""))
    if order is None or order["status"] != "paid":
        return failure("409 Conflict", "취소할 수 없음", "결제 완료 상태인 주문만 취소할 수 있습니다.")
    with Payment(request, "cancel") as payment:
        payment.set({"tid": order["tid"], "msg": "구매자 요청 취소"})
        if payment.start() != "00":
            raise Refusal("502 Bad Gateway", "취소 실패",
                          "결제를 취소하지 못했습니다: " + payment.result("resultmsg"))
    set_status(request, order["id"], "cancelled")
    return redirect(f"orders?cancelled={order['id']}")


def stylesheet(request):
    with open(request.setting("SHOP_STYLESHEET", required=False) or STYLESHEET, "rb") as file:
        return "200 OK", [("Content-Type", "text/css")], file.read()


PAGES = {"/": goods_page, "/pay": pay_page, "/result": result_page, "/order": order_page,
         "/login": login_page, "/orders": orders_page, "/cancel": cancel_page,
         "/style.css": stylesheet}


def application(environ, start_response):
    handler = PAGES.get(environ.get("PATH_INFO", "") or "/")
    try:
        if handler is None:
            status, headers, body = failure("404 Not Found", "페이지 없음", "찾으시는 페이지가 없습니다.")
        else:
            status, headers, body = handler(Request(environ))
    except Refusal as refusal:
        status, headers, body = failure(*refusal.args)
    except Exception as error:  # the buyer sees a page; the reason goes to the error log
        print(f"checkout: {error!r}", file=environ["wsgi.errors"])
        status, headers, body = failure("500 Internal Server Error", "오류",
                                        "지금은 주문을 받을 수 없습니다. 잠시 후 다시 시도해 주세요.")
    start_response(status, [*headers, ("Content-Length", str(len(body)))])
    return [body]
