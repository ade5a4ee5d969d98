"""The three components through win32com.client, as merchants' scripts use them: a payment
with plain int handles, an SMS whose message ID comes back from its [out] parameter, field
encryption; threads that pay side by side."""

import glob
import json
import os
import re
import sqlite3
import subprocess
import threading

import pythoncom
import pytest
from win32com.client import Dispatch

from conftest import GUARD_SECONDS, KEY_PHRASE, MID, PGID

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def pay(pay_object, price, goodname="한국어 입문서"):
    handle = pay_object.Initialize("")
    pay_object.SetActionType(handle, "formpay")
    fields = {"mid": MID, "pgid": PGID, "admin": KEY_PHRASE, "uip": "127.0.0.1",
              "url": "http://127.0.0.1/shop/order", "price": price, "currency": "WON",
              "paymethod": "Card", "goodname": goodname, "buyername": "홍길동",
              "buyertel": "010-0000-0000", "buyeremail": "buyer@example.com",
              "cardnumber": "4111111111111111", "cardexpy": "30", "cardexpm": "12",
              "cardquota": "00", "quotainterest": "0", "authentification": "01"}
    for name, value in fields.items():
        pay_object.SetField(handle, name, value)
    pay_object.StartAction(handle)
    return handle


@pytest.mark.parametrize("price, resultcode, ack", [("1000", "00", "SUCCESS"),
                                                    ("9001", "05", "ERROR")])
def test_payment(site, price, resultcode, ack):
    payment = Dispatch("ORVtx41.ORVtx41")
    handle = pay(payment, price)
    assert payment.GetResult(handle, "resultcode") == resultcode
    assert payment.GetResult(handle, "goodname") == "한국어 입문서"
    tid = payment.GetResult(handle, "tid")
    assert payment.Ack(handle) == ack
    payment.Destroy(handle)
    if resultcode == "00":
        assert tid.startswith(PGID + MID) and len(tid) == 40
        assert site.gateway_saw(rf"Ack( mid=\S+)? tid={tid}$")


def recorded(message_id):
    """What the SMS test database recorded for a message ID."""
    psql = sorted(glob.glob("/usr/lib/postgresql/*/bin/psql"))[-1]
    query = ("SELECT UserID || '|' || Message || '|' || Timeout FROM SMS.Calls "
             f"WHERE MessageID = '{message_id}'")
    return subprocess.run(
        [psql, "-X", "-A", "-t", "-h", os.path.join(os.environ.get("TMPDIR", "/tmp"), "sms-test-database.2433"), "-p", "2433",
         "-U", "postgres", "-d", "SMS", "-c", query],
        capture_output=True, text=True, check=True,
        env={**os.environ, "PGCLIENTENCODING": "UTF8"}).stdout.strip()


def test_sms_message_id_comes_back_from_its_out_parameter(site):
    sms = Dispatch("TextwellCOM.Textwell")
    assert sms.OpenConnection("python", "", "secret") is None
    message_id = sms.SendMessage("0212345678", "01012345678", "주문하신 상품이 발송되었습니다", "", 30)
    assert re.fullmatch(r"MSG\d+", message_id)
    assert recorded(message_id) == "python|주문하신 상품이 발송되었습니다|30"
    # A value given in the [out] place is only where the answer goes.
    assert re.fullmatch(r"MSG\d+", sms.SendMessage("0212345678", "01012345678", "x", "", 30, 7))
    sms.ShutdownConnection()


def test_failed_sms_is_a_result_not_an_exception(site):
    sms = Dispatch("TextwellCOM.Textwell")
    sms.OpenConnection("raise", "", "secret")
    assert sms.SendMessage("0212345678", "01012345678", "x", "", 30) == ""


def test_out_parameters_of_a_method_without_return_value(site):
    probe = Dispatch("ComTest.Probe")
    assert probe.Fill("text") == "text!"
    assert probe.Fill("text", "stale") == "text!"
    assert probe.Twice(21) == 42  # an [in] by reference is no [out]: the result alone


def des_reference(key, message):
    """DesEncrypt as the component's own code computes it."""
    return subprocess.run([os.environ["PYTEST_DES_REFERENCE"], key, message],
                          capture_output=True, text=True, check=True).stdout.strip()


@pytest.mark.parametrize("key", ["0123456789ABCDEF", "133457799BBCDFF1ABCD", "0123456789ABCDE"])
def test_encryption_matches_the_components_own_code(site, key):
    encrypt = Dispatch("QeloEnc.Encrypt")
    encrypt.setHashKey = key
    for message in ("", "12345678", "한국어 입문서 10,000원", "가" * 300):
        assert (encrypt.DesEncrypt(message) or "unusable key") == des_reference(key, message)


def test_threads_pay_in_parallel(site):
    """Eight threads, half on one shared object, half on their own: every payment approved and
    acknowledged under its own transaction ID."""
    shared = Dispatch("ORVtx41.ORVtx41")
    outcomes = []
    start = threading.Barrier(8)

    def run(index):
        pythoncom.CoInitializeEx(pythoncom.COINIT_MULTITHREADED)  # as such scripts begin
        payment = shared if index % 2 else Dispatch("ORVtx41.ORVtx41")
        start.wait(GUARD_SECONDS)
        for round_ in range(3):
            handle = pay(payment, "1000", f"thread {index} round {round_}")
            outcomes.append((payment.GetResult(handle, "resultcode"),
                             payment.GetResult(handle, "goodname"),
                             payment.GetResult(handle, "tid"), payment.Ack(handle)))
            payment.Destroy(handle)
        pythoncom.CoUninitialize()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(GUARD_SECONDS * 4)
    assert len(outcomes) == 24
    assert {(code, ack) for code, _, _, ack in outcomes} == {("00", "SUCCESS")}
    assert len({tid for _, _, tid, _ in outcomes}) == 24
    assert {name for _, name, _, _ in outcomes} == {
        f"thread {i} round {r}" for i in range(8) for r in range(3)}


def test_script_of_the_original_platform_runs_unchanged(site):
    """examples/scripts/monthly_fee.py, which the README shows as it is."""
    script = os.path.join(TOP, "examples", "scripts", "monthly_fee.py")
    with open(script, encoding="utf-8") as file:
        text = file.read()
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as file:
        assert "".join(f"    {line}\n" if line else "\n" for line in text.splitlines()) in file.read()
    child = site.run_script(script)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 4, child.stdout
    assert lines[0] == "card on file: " + des_reference("0123456789ABCDEF", "4111111111111111")
    tid = re.fullmatch(rf"paid: ({PGID}{MID}\d{{20}})", lines[1]).group(1)
    assert site.gateway_saw(rf"Ack( mid=\S+)? tid={tid}$")
    message_id = re.fullmatch(r"sms: (MSG\d+)", lines[2]).group(1)
    assert recorded(message_id) == "monthly|월 회비가 결제되었습니다|30"
    assert lines[3] == "refused: Type mismatch (0x80020005), argument 0"


def test_python_page_charges_once_per_order_key(site, tmp_path):
    """The page the kill test runs: the same form posted twice pays once."""
    catalog = tmp_path / "catalog.json"
    catalog.write_text(json.dumps({"p1000": {"name": "한국어 입문서", "price": 1000, "about": ""}}))
    settings = {"SHOP_DATABASE": str(tmp_path / "orders.sqlite"), "SHOP_MID": MID,
                "SHOP_PGID": PGID, "SHOP_KEYPHRASE": KEY_PHRASE, "SHOP_CATALOG": str(catalog)}
    page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pay_page.py")
    answers = [site.run_script(page, "0123456789abcdef0123456789abcdef", "1000", env=settings)
               for _ in range(2)]
    assert [a.returncode for a in answers] == [0, 0], answers[0].stderr
    assert answers[0].stdout == answers[1].stdout
    assert re.fullmatch(r"READY\n303 See Other order\?id=1&key=[0-9a-f]{32}\n",
                        answers[0].stdout)
    with sqlite3.connect(settings["SHOP_DATABASE"]) as book:
        (tid, status), = book.execute("SELECT tid, status FROM orders")
    assert status == "paid" and site.gateway_saw(rf"Ack( mid=\S+)? tid={tid}$")
    with open(site.gateway_log) as log:
        assert log.read().count(f"PayIt mid={MID} tid={tid} ") == 1
