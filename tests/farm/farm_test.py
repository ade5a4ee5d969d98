#!/usr/bin/python3
"""farm_test.py ROOT [--start BUILD] [--checkouts N] [--buyers B] [--kills K] [--stalls S]
[--seed S]

Buyers check out through the balancer of the farm in ROOT (scripts/farm.py; --start makes and
starts one there, and stops it at the end) while servers fail under them:
  - kills: every process of one server's Apache ends with SIGKILL while it serves requests;
    once the balancer sees it down it is started again and its cron runs (pendingcancel, then
    reconcile.php), as after a crash;
  - stalls: one server's Apache is stopped (SIGSTOP) while it serves requests until the
    balancer has given up on one of them and sent it to another server, then continued;
  - second posts: some forms are posted again straight to another server than the one that
    answered, and some are posted to two servers at the same instant.
At the end every server's cron runs as it would once its pages are long over, and the gateway's
ledger, every server's journal and the order database are held against each other. Violations:
a TID approved twice or in two servers' journals; an approval left standing; a journal that
disagrees with the gateway; an order left pending, paid without an acknowledged approval, or
failed with one; an acknowledged approval on no paid order; a form with two payments; a second
post answered with another order; a buyer shown a paid order that is not paid.

Prints the seed, the figures (answers, where each fault landed, retries) and the violations;
exits 1 on any violation.
"""
import argparse
import collections
import http.client
import json
import os
import pathlib
import random
import re
import signal
import sys
import threading
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "scripts"))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "crash"))
import farm as farm_module  # noqa: E402
import shopsite  # noqa: E402
from kill_test import journal_standings  # noqa: E402

# A guard against a hung server, not a speed requirement.
REQUEST_BOUND = 120
# The test catalogue's item at the amount the test gateway declines.
DECLINED = "decline"
BUYER = {"buyername": "구매자", "buyertel": "010-1234-5678", "buyeremail": "buyer@example.com",
         "cardnumber": "4111111111111111", "cardexpm": "12", "cardexpy": "30",
         "cardquota": "00"}


class Form:
    """One payment form and what every post of it was answered."""

    def __init__(self, key, product):
        self.key, self.product = key, product
        self.answers = []  # (how it was sent, server that answered, status, order id or None)
        self.location = None  # the first answer's address of the order, with its secret
        self.shown_paid = False  # whether the order page told the buyer the order is paid
        self.finished = False


def order_id(location):
    found = re.match(r"order\.php\?id=(\d+)&", location or "")
    return int(found.group(1)) if found else None


def post(connection, fields):
    body = urllib.parse.urlencode(fields).encode()
    connection.request("POST", "/result.php", body,
                       {"Content-Type": "application/x-www-form-urlencoded"})
    answer = connection.getresponse()
    answer.read()
    location = answer.getheader("Location")
    return answer.getheader("X-Farm-Server"), answer.status, order_id(location), location


def direct(server, fields):
    """A post straight to one server, past the balancer."""
    connection = http.client.HTTPConnection(server.address, farm_module.PORT,
                                            timeout=REQUEST_BOUND)
    try:
        return (server.name, *post(connection, fields)[1:])
    except (OSError, http.client.HTTPException) as error:
        return server.name, f"no answer ({error.__class__.__name__})", None, None
    finally:
        connection.close()


class Buyers:
    def __init__(self, farm, args, rng):
        self.farm, self.args = farm, args
        self.rng = rng
        self.lock = threading.Lock()
        self.forms = []
        self.started = 0
        self.running = args.buyers
        self.done = threading.Event()
        # Buyers go on past the checkouts asked for until every fault has landed among them.
        self.faults_over = threading.Event()
        self.progress = threading.Condition(self.lock)

    def next_form(self):
        with self.lock:
            if self.started >= self.args.checkouts and self.faults_over.is_set():
                return None
            self.started += 1
            form = Form(None, DECLINED if self.rng.random() < 0.05 else "tea")
            form.draw = self.rng.random()
            self.forms.append(form)
            return form

    def checkouts_done(self):
        return sum(form.finished for form in self.forms)

    def buyer(self):
        connection = None
        try:
            while (form := self.next_form()) is not None:
                form.step = "form"
                try:
                    connection = connection or http.client.HTTPConnection(
                        self.farm.balancer_address, farm_module.PORT, timeout=REQUEST_BOUND)
                    self.checkout(connection, form)
                except (OSError, http.client.HTTPException) as error:
                    form.answers.append((f"balancer ({form.step})", None,
                                         f"no answer ({error.__class__.__name__})", None, None))
                    connection.close()
                    connection = None
                with self.progress:
                    form.finished = True
                    self.progress.notify_all()
        finally:
            if connection:
                connection.close()
            with self.progress:
                self.running -= 1
                if self.running == 0:
                    self.done.set()
                self.progress.notify_all()

    def checkout(self, connection, form):
        connection.request("GET", f"/pay.php?product={form.product}")
        answer = connection.getresponse()
        page = answer.read().decode(errors="replace")
        key = re.search(r'name="order_key" value="([0-9a-f]{32})"', page)
        if key is None:
            # The balancer sends a form that a server failed to another: none may fail.
            form.answers.append(("balancer (form)", answer.getheader("X-Farm-Server"),
                                 answer.status, None, None))
            return
        form.key = key.group(1)
        fields = dict(BUYER, product=form.product, order_key=form.key)
        form.step = "post"
        others = [s for s in self.farm.servers]
        if form.draw < 0.05:
            # Two servers take the same form at the same instant.
            pair = self.rng.sample(others, 2)
            start = threading.Barrier(2)
            answers = [None, None]

            def send(i):
                start.wait()
                answers[i] = direct(pair[i], fields)
            threads = [threading.Thread(target=send, args=(i,)) for i in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            form.answers += [("at once", *answer) for answer in answers]
        else:
            form.answers.append(("balancer", *post(connection, fields)))
            if form.draw < 0.15:
                # The same form again, to a server other than the one that answered.
                answered = form.answers[0][1]
                server = self.rng.choice([s for s in others if s.name != answered])
                form.answers.append(("second post", *direct(server, fields)))
        form.location = next((a[4] for a in form.answers if a[4]), None)
        form.step = "order page"
        if form.location:
            connection.request("GET", "/" + form.location)
            page = connection.getresponse().read().decode()
            form.shown_paid = "<title>결제 완료" in page


def ledger_events(lines):
    """How many times the gateway approved each TID, and where each stands."""
    approvals, standing = collections.Counter(), {}
    for line in lines:
        event = json.loads(line)
        tid = event["tid"]
        if event["event"] == "approval":
            approvals[tid] += 1
            standing[tid] = "approved"
        elif event["event"] == "ack" and event["outcome"] == "acknowledged":
            standing[tid] = "acknowledged"
        elif event["event"] == "cancel" and event["outcome"] == "cancelled":
            standing[tid] = "cancelled"
    return approvals, standing


class FarmTest:
    def __init__(self, farm, args):
        self.farm, self.args = farm, args
        self.rng = random.Random(args.seed)
        self.buyers = Buyers(farm, args, random.Random(self.rng.random()))
        self.violations = []
        self.faults = []  # (kind, server, requests in flight at that server, what followed)

    def violation(self, text):
        self.violations.append(text)
        print("VIOLATION", text, flush=True)

    def in_flight(self, server):
        rows = [row for row in self.farm.balancer_stats()
                if row["pxname"] == "servers" and row["svname"] == server.name]
        return int(rows[0]["scur"] or 0) if rows else 0

    def held_approvals(self, server):
        journal = journal_standings(server.module / "log" / "ORVpendingcancel.rec")
        return sum(standing == "held" for standing in journal.values())

    def wait_busy(self, server, moment):
        """Waits for the moment a fault is to land: while the server serves requests, and for
        the moment "held" while one of its pages holds an approval not yet acknowledged.
        Returns what it saw then."""
        seen = {"in flight": 0, "held": 0}

        def landed():
            if self.buyers.done.is_set():
                return True
            seen["held"] = self.held_approvals(server)
            if moment == "held" and not seen["held"]:
                return False
            seen["in flight"] = self.in_flight(server)
            return seen["in flight"] > 0
        shopsite.wait_for(landed, f"{moment} at {server.name}", REQUEST_BOUND)
        return f"{seen['in flight']} requests in flight at it, {seen['held']} approvals held"

    def wait_state(self, server, state):
        shopsite.wait_for(lambda: self.farm.balancer_view().get(server.name) == state,
                          f"{server.name} {state} at the balancer", REQUEST_BOUND)

    def kill(self, server):
        busy = self.wait_busy(server, self.rng.choice(["held", "in flight"]))
        server.kill()
        self.wait_state(server, "DOWN")
        server.start()
        self.wait_state(server, "UP")
        recovery, reconcile = server.cron()
        withdrawn = re.search(r"(\d+) withdrawn", recovery.stdout)
        self.faults.append(("kill", server.name, busy,
                            f"{withdrawn.group(1) if withdrawn else '?'} approvals withdrawn "
                            f"by its pendingcancel"))

    def stall(self, server):
        busy = self.wait_busy(server, "in flight")
        _, before = self.farm.retries()
        group = server.apache_group()
        os.killpg(group, signal.SIGSTOP)
        try:
            # Until a request it holds is sent elsewhere, or it holds none (they all ended
            # before the stop) and the balancer sends it no more.
            shopsite.wait_for(lambda: self.farm.retries()[1] > before
                              or self.buyers.done.is_set()
                              or (self.farm.balancer_view().get(server.name) == "DOWN"
                                  and self.in_flight(server) == 0),
                              "a request sent elsewhere", REQUEST_BOUND)
        finally:
            os.killpg(group, signal.SIGCONT)
        self.wait_state(server, "UP")
        self.faults.append(("stall", server.name, busy,
                            f"{self.farm.retries()[1] - before} requests sent elsewhere"))

    def run(self):
        ledger_start = len(self.farm.shared.ledger.read_text().splitlines()) \
            if self.farm.shared.ledger.exists() else 0
        retries_before = self.farm.retries()
        threads = [threading.Thread(target=self.buyers.buyer) for _ in range(self.args.buyers)]
        for thread in threads:
            thread.start()
        faults = ["kill"] * self.args.kills + ["stall"] * self.args.stalls
        self.rng.shuffle(faults)
        try:
            for number, fault in enumerate(faults, 1):
                # Spread over the run: the n-th fault after n/(faults+1) of the checkouts.
                mark = self.args.checkouts * number // (len(faults) + 1)
                with self.buyers.progress:
                    self.buyers.progress.wait_for(lambda: self.buyers.checkouts_done() >= mark
                                                  or self.buyers.done.is_set())
                getattr(self, fault)(self.rng.choice(self.farm.servers))
        finally:
            self.buyers.faults_over.set()
            for thread in threads:
                thread.join()
        # Every page is over: each server's cron settles what is left, as it would later on.
        for server in self.farm.servers:
            recovery, reconcile = server.cron(older_than=0)
            if recovery.returncode != 0 or reconcile.returncode != 0:
                self.violation(f"{server.name}'s cron: pendingcancel {recovery.returncode}, "
                               f"reconcile {reconcile.returncode}: {recovery.stdout}"
                               f"{recovery.stderr}{reconcile.stdout}{reconcile.stderr}")
        retries_after = self.farm.retries()
        self.check(ledger_start)
        self.report([a - b for a, b in zip(retries_after, retries_before)])
        return 1 if self.violations else 0

    def orders(self):
        """The orders by their form's key; a key with two orders is a violation."""
        rows = self.farm.psql(farm_module.DATABASE, "SELECT id, order_key, status, "
                              "coalesce(tid, ''), server FROM orders ORDER BY id")
        orders = {}
        for i, key, status, tid, server in (line.split("|") for line in rows.splitlines()):
            if key in orders:
                self.violation(f"form {key}: orders {orders[key]['id']} and {i}")
            orders[key] = {"id": int(i), "status": status, "tid": tid, "server": "server" + server}
        return orders

    def check(self, ledger_start):
        approvals, gateway = ledger_events(
            self.farm.shared.ledger.read_text().splitlines()[ledger_start:])
        journals = {server.name: journal_standings(server.module / "log" /
                                                   "ORVpendingcancel.rec")
                    for server in self.farm.servers}
        keys = {form.key for form in self.buyers.forms}
        orders = {key: order for key, order in self.orders().items() if key in keys}
        by_tid = {order["tid"]: order for order in orders.values() if order["tid"]}
        self.figures = collections.Counter()
        for tid, count in approvals.items():
            holders = [name for name, journal in journals.items() if tid in journal]
            if count > 1 or len(holders) > 1:
                self.violation(f"{tid} approved {count} times, in the journals of {holders}")
                self.figures["TIDs shared"] += 1
            if gateway[tid] not in ("acknowledged", "cancelled"):
                self.violation(f"{tid} still stands {gateway[tid]} at the gateway")
            if len(holders) == 1 and journals[holders[0]][tid] != gateway[tid]:
                self.violation(f"{tid}: gateway {gateway[tid]}, {holders[0]}'s journal "
                               f"{journals[holders[0]][tid]}")
            if not holders:
                self.violation(f"{tid} is in no server's journal")
            order = by_tid.get(tid)
            self.figures[f"approvals {gateway[tid]}"] += 1
            if gateway[tid] == "acknowledged" and (order is None or order["status"] != "paid"):
                self.violation(f"{tid} acknowledged, its order {order}")
            if gateway[tid] == "cancelled" and order is not None and order["status"] != "failed":
                self.violation(f"{tid} withdrawn, its order {order}")
            if order is not None and holders and order["server"] != holders[0]:
                self.violation(f"{tid} in {holders[0]}'s journal, its order names "
                               f"{order['server']}")
        for key, order in orders.items():
            self.figures[f"orders {order['status']}"] += 1
            if order["status"] not in ("paid", "failed"):
                self.violation(f"order {order['id']} left {order['status']}")
            if order["status"] == "paid" and gateway.get(order["tid"]) != "acknowledged":
                self.violation(f"order {order['id']} paid, its TID {order['tid'] or '-'} at the "
                               f"gateway {gateway.get(order['tid'])}")
        for form in self.buyers.forms:
            self.check_form(form, orders.get(form.key))

    def check_form(self, form, order):
        if (form.key is None and form.answers and form.answers[0][0] == "balancer (form)"
                and isinstance(form.answers[0][2], int)):
            self.violation(f"a payment form answered {form.answers[0][2]} from "
                           f"{form.answers[0][1]}")
        answered = [a for a in form.answers if a[3] is not None]
        kinds = {how for how, *_ in form.answers}
        for how, server, status, *_ in form.answers:
            self.figures[f"answers {how} {status}"] += 1
        if order is None:
            if answered:
                self.violation(f"form {form.key}: sent to an order that does not exist")
            return
        if any(a[3] != order["id"] for a in answered):
            self.violation(f"form {form.key}: answers name orders {[a[3] for a in answered]}, "
                           f"its order is {order['id']}")
        if form.shown_paid and order["status"] != "paid":
            self.violation(f"form {form.key}: the buyer was shown order {order['id']} paid, "
                           f"it is {order['status']}")
        if kinds & {"second post", "at once"} and len(answered) == len(form.answers):
            self.figures[f"forms posted twice, one order ({order['status']})"] += 1
        balancer = [a for a in form.answers if a[0] == "balancer" and a[3] is not None]
        if balancer and balancer[0][1] != order["server"]:
            self.figures["posts through the balancer answered by another server than "
                         "the one that paid"] += 1

    def report(self, retries):
        print(f"{len(self.buyers.forms)} checkouts by {self.args.buyers} buyers, "
              f"seed {self.args.seed}")
        for kind, server, busy, what in self.faults:
            print(f"{kind} {server}: {busy}; {what}")
        print(f"balancer: {retries[0]} requests sent again, {retries[1]} of them to another "
              f"server")
        for name, count in sorted(self.figures.items()):
            print(f"{name}: {count}")
        print(f"violations: {len(self.violations)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=pathlib.Path)
    parser.add_argument("--start", type=pathlib.Path, metavar="BUILD",
                        help="make and start a farm in ROOT, stopped at the end")
    parser.add_argument("--net", default="127.0.190")
    parser.add_argument("--checkouts", type=int, default=60)
    parser.add_argument("--buyers", type=int, default=6)
    parser.add_argument("--kills", type=int, default=1)
    parser.add_argument("--stalls", type=int, default=1)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(2**32)
    print(f"seed {args.seed} (rerun with --seed {args.seed})", flush=True)
    if args.start:
        farm = farm_module.Farm(args.root, args.start, args.net,
                                catalog=HERE.parent / "shop" / "catalog.php", server_timeout="2s")
        farm.start()
    else:
        farm = farm_module.Farm.load(args.root)
    try:
        return FarmTest(farm, args).run()
    finally:
        if args.start:
            farm.stop()


if __name__ == "__main__":
    sys.exit(main())
