#!/usr/bin/python3
"""kill_test.py BUILD ROOT [--kills N] [--seed S] [--address A] [--round R] [--parallel P]

Pages paying through the payment module are killed with SIGKILL, then the recovery runs as
cron runs it (the module's pendingcancel, then the shop's reconcile.php), and the gateway's
ledger, the module's journal and the shop's order book are held against each other. A third
of the pages are the WSGI checkout's payment page run by Python through the Python host
(tests/python/pay_page.py), a sixth the shop's own result.php run by PHP through the COM
extension, each killed at a moment drawn uniformly over its life (a Python page's from the
moment its interpreter has loaded the checkout). The other half are C++ hosts (crash_host)
killed after their approval, at a moment drawn over the median span from approval to the Ack's
answer of the pages that ran lately (the load of the moment sets it), so that at least a
quarter of the kills land while a page awaits or is inside its Ack. Python and PHP
pages share the order book. Each
round also keeps one page alive past the recovery, holding its approval, and lets it
acknowledge afterwards, and runs pendingcancel once more while its pages still pay and
acknowledge. Pages and tools run under faketime: each round steps the wall clock 15 minutes
forward while pages pay, then 5 seconds back (the boot clock does not move).

Checks, each a violation when broken: every TID the gateway approved ends acknowledged by a page
that saw SUCCESS (or whose Ack the journal recorded) or cancelled; an Ack that answered SUCCESS
is never withdrawn, and one that answered ERROR never stands; a live page keeps its approval;
the journal has an end for every TID and agrees with the gateway; the shop's order of every TID
agrees; no order key is paid twice.

With --race N it runs instead one round of the race between recovery and live pages: N
approvals left by pages killed while they awaited their Ack, then pages holding approvals that
acknowledge while pendingcancel works through the abandoned ones (they are let go once the
gateway saw its first cancel, so the tool read the journal before their Acks). Every abandoned
approval must end withdrawn, and no page that saw SUCCESS may have its payment withdrawn.

Prints the seed first, then the figures per phase of the kill and per kind of page. Exits 1 on
any violation.
"""
import argparse
import collections
import json
import os
import pathlib
import random
import re
import signal
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "scripts"))
import shopsite  # noqa: E402

# Where a C++ host was when it was killed, from the last step it told.
PHASE_OF_STEP = {
    None: "before StartAction", "ORDER": "before StartAction", "FIRST": "second post",
    "STARTING": "inside StartAction", "STARTED": "awaiting Ack", "RECORDED": "awaiting Ack",
    "ACKING": "inside Ack", "ACK": "after Ack, before the shop records",
    "DONE": "after the end",
}
# What a Python page tells once the interpreter has loaded the checkout: its kill moments are
# drawn from there, not over the interpreter's start, which is most of its life.
READY = "READY"
FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
ACK_PHASES = ("awaiting Ack", "inside Ack")
KINDS = ("cpp", "php", "python")
PHASES = ["before StartAction", "inside StartAction", "awaiting Ack", "inside Ack",
          "after Ack, before the shop records", "after the end", "second post",
          "not killed (ended first)"]


def fnv1a32(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def journal_segments(path):
    """The journal's files in reading order: the sealed segments oldest first, then the
    current file `path` when it is there."""
    stem = path.name[:-len(".rec")]
    sealed = sorted(p for p in path.parent.iterdir()
                    if re.fullmatch(re.escape(stem) + r"\.[0-9]{14}\.rec", p.name))
    return sealed + ([path] if path.exists() else [])


def journal_standings(path):
    """TID -> 'held', 'undelivered', 'acknowledged', 'ended' or 'cancelled', read on its own."""
    standings = {}
    text = b"".join(segment.read_bytes() + b"\n" for segment in journal_segments(path))
    for line in text.split(b"\n"):
        record, mark, check = line.rpartition(b"\t#")
        if not mark or len(check) != 8 or f"{fnv1a32(record):08x}".encode() != check:
            continue
        fields = record.split(b"\t")
        word, tid = fields[0], urllib.parse.unquote_to_bytes(fields[-1]).decode("latin-1")
        final = standings.get(tid) in ("acknowledged", "ended", "cancelled")
        if word == b"HOLD" and tid not in standings:
            standings[tid] = "held"
        if final or tid not in standings:
            continue
        if word == b"ACKED":
            standings[tid] = "acknowledged"
        elif word == b"ENDED":
            standings[tid] = "ended"
        elif word == b"SENT":
            standings[tid] = ("cancelled" if fields[2] in (b"CANCELED", b"NO_SUCH_TRANSACTION")
                              else "undelivered")
        elif word in (b"PENDING", b"WITHDRAW"):
            standings[tid] = "undelivered"
    return standings


class Ledger:
    """The gateway's ledger, read as it grows: each TID's standing after its events."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.standing = {}
        self.ack_sent = set()

    def read(self):
        with open(self.path, "rb") as ledger:
            ledger.seek(self.offset)
            text = ledger.read()
        complete = text.rfind(b"\n") + 1
        self.offset += complete
        new = []
        for line in text[:complete].splitlines():
            event = json.loads(line)
            tid = event["tid"]
            if event["event"] == "approval":
                self.standing[tid] = "approved"
                new.append(tid)
            elif event["event"] == "ack":
                self.ack_sent.add(tid)
                if event["outcome"] == "acknowledged":
                    self.standing[tid] = "acknowledged"
            elif event["event"] == "cancel" and event["outcome"] == "cancelled":
                self.standing[tid] = "cancelled"
        return new


class Page:
    """A paying page, killed `kill_after` seconds after it started or, with `kill_from`, after
    it told that step. An aimed page draws its `kill_after` when it tells STARTED, over the
    spans from STARTED to ACK seen lately."""

    def __init__(self, kind, key, price, kill_after, hold=False, kill_from=None, aimed=False):
        self.kind, self.key, self.price, self.kill_after, self.hold = (
            kind, key, price, kill_after, hold)
        self.kill_from = kill_from
        self.aimed = aimed
        self.ack_span = None  # an aimed page's span from STARTED to ACK, once it told ACK
        self.process = None
        self.output = None
        self.killed = False
        self.started = 0.0
        self.counting_from = None  # when the kill's count began

    def steps(self):
        return [line.split() for line in self.output.read_text().splitlines() if line]

    def last_step(self):
        steps = self.steps()
        return steps[-1][0] if steps else None

    def told(self, word):
        return [step for step in self.steps() if step[0] == word]


class KillTest:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.site = shopsite.Site(args.root, args.build, args.address,
                                  catalog=HERE / "catalog.php")
        self.build = pathlib.Path(args.build).resolve()
        self.work = self.site.root / "pages"
        self.journal = self.site.module / "log" / "ORVpendingcancel.rec"
        self.clock_file = self.site.root / "clock"
        self.clock_offset = 0
        self.env = dict(os.environ, **self.site.shop_environment(),
                        COM_REGISTRY_FILE=str(self.site.registry))
        self.python_env = dict(self.env, SHOP_CATALOG=str(HERE / "catalog.json"),
                               PYTHONPATH=str(self.build / "hosts" / "python"))
        if not args.race:
            # The wall clock as the file says, read again at every call; the boot clock and
            # the monotonic one untouched.
            self.env.update(LD_PRELOAD=FAKETIME, FAKETIME_TIMESTAMP_FILE=str(self.clock_file),
                            FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
        self.violations = []
        self.figures = {phase: collections.Counter() for phase in PHASES}
        self.kinds = {kind: collections.Counter() for kind in KINDS}
        self.ack_spans = collections.deque(maxlen=40)
        self.keys = []
        self.counter = 0

    # ---- pages ---------------------------------------------------------------------------

    def command(self, page):
        if page.kind == "cpp":
            command = [str(self.build / "tests" / "crash" / "crash_host"), page.key, page.price]
            return command + (["--hold"] if page.hold else [])
        if page.kind == "python":
            return ["python3", str(HERE.parent / "python" / "pay_page.py"), page.key, page.price]
        return ["php", "-d", f"extension={self.site.php_extension()}",
                "-d", f"com.registry_file={self.site.registry}",
                str(HERE / "pay_page.php"), page.key, page.price]

    def start(self, page):
        self.counter += 1
        page.output = self.work / f"{self.counter}.out"
        with open(page.output, "wb") as out:
            page.process = subprocess.Popen(
                self.command(page), stdout=out, stderr=subprocess.DEVNULL,
                env=self.python_env if page.kind == "python" else self.env,
                stdin=subprocess.PIPE if page.hold else subprocess.DEVNULL)
        page.started = time.monotonic()

    def new_key(self):
        if self.keys and self.rng.random() < 0.1:
            return self.rng.choice(self.keys)
        key = f"{self.rng.getrandbits(128):032x}"
        self.keys.append(key)
        return key

    def new_page(self, life):
        price = "9002" if self.rng.random() < 0.1 else "1000"
        draw = self.rng.random()
        if draw < 0.5:
            return Page("cpp", self.new_key(), price, None, kill_from="STARTED", aimed=True)
        kind = "python" if draw < 0.5 + 1 / 3 else "php"
        return Page(kind, self.new_key(), price, self.rng.uniform(0, life[kind]),
                    kill_from=READY if kind == "python" else None)

    def run_all(self, pages):
        """Runs the pages, `parallel` at a time, killing each at its moment unless it ended.
        Once half of them started, pendingcancel runs beside them and the wall clock steps 15
        minutes forward; at three quarters it steps 5 seconds back. Returns what
        pendingcancel answered."""
        waiting = list(pages)
        running = []
        tool = None
        while waiting or running:
            while waiting and len(running) < self.args.parallel:
                page = waiting.pop(0)
                self.start(page)
                running.append(page)
                if tool is None and len(waiting) <= len(pages) // 2:
                    tool = self.tool_process()
                    self.step_clock(15 * 60)
                if len(waiting) == len(pages) // 4:
                    self.step_clock(-5)
            now = time.monotonic()
            for page in list(running):
                if page.process.poll() is not None:
                    running.remove(page)
                    continue
                if page.counting_from is None:
                    if page.kill_from is None:
                        page.counting_from = page.started
                    elif page.kill_from in (step[0] for step in page.steps()):
                        page.counting_from = now
                        if page.aimed:
                            page.kill_after = self.rng.uniform(0, self.ack_span())
                elif page.aimed and page.ack_span is None and page.told("ACK"):
                    # Spans as the load of the moment makes them, not as calibration saw them.
                    page.ack_span = now - page.counting_from
                    self.ack_spans.append(page.ack_span)
                if (page.kill_after is not None and page.counting_from is not None
                        and now - page.counting_from >= page.kill_after):
                    page.process.send_signal(signal.SIGKILL)
                    page.process.wait()
                    page.killed = True
                    running.remove(page)
            time.sleep(0.002)
        output, _ = tool.communicate(timeout=600) if tool else ("", None)
        if tool and tool.returncode != 0:
            self.violation(f"pendingcancel beside the pages answered {tool.returncode}: {output}")
        return output

    def step_clock(self, seconds):
        """Steps the wall clock of every page and tool by `seconds`."""
        self.clock_offset += seconds
        self.clock_file.write_text(f"{self.clock_offset:+d}s\n")

    def ack_span(self):
        """The median of the spans from STARTED to ACK seen lately."""
        return statistics.median(self.ack_spans)

    def calibrate(self):
        """A page's life for each kind: the longest of a few unkilled runs at full load (for a
        Python page, from telling READY). The spans of the C++ hosts from telling STARTED to
        telling ACK are the first that aimed kills are drawn over."""
        life = {}
        for kind in KINDS:
            pages = [Page(kind, f"{self.rng.getrandbits(128):032x}", "1000", None)
                     for _ in range(self.args.parallel)]
            for page in pages:
                self.start(page)
            seen = {}
            while any((page, "end") not in seen for page in pages):
                now = time.monotonic()
                for page in pages:
                    for step in ("STARTED", "ACK", READY):
                        if (page, step) not in seen and page.told(step):
                            seen[(page, step)] = now
                    if (page, "end") not in seen and page.process.poll() is not None:
                        seen[(page, "end")] = now
                time.sleep(0.002)
            for page in pages:
                if page.kind == "cpp" and page.told("DONE") != [["DONE", "paid"]]:
                    raise RuntimeError(f"a page that was not killed did not pay: "
                                       f"{page.output.read_text()}")
                if (page, "STARTED") in seen:
                    self.ack_spans.append(seen.get((page, "ACK"), seen[(page, "end")])
                                          - seen[(page, "STARTED")])
            life[kind] = max(seen[(page, "end")] - seen.get((page, READY), page.started)
                             for page in pages)
        return life

    # ---- recovery and checks ---------------------------------------------------------------

    def tool_process(self):
        return subprocess.Popen([str(self.site.tool("pendingcancel")), str(self.site.module)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                env=self.env)

    def recover(self):
        answer = subprocess.run([str(self.site.tool("pendingcancel")), str(self.site.module)],
                                capture_output=True, text=True, env=self.env)
        if answer.returncode != 0:
            self.violation(f"pendingcancel answered {answer.returncode}: "
                           f"{answer.stdout}{answer.stderr}")
        return answer.stdout

    def reconcile(self):
        return subprocess.run(["php", str(shopsite.SHOP / "reconcile.php"), "--older-than", "0"],
                              capture_output=True, text=True, env=self.env)

    def violation(self, text):
        self.violations.append(text)
        print("VIOLATION", text, flush=True)

    def orders(self):
        with sqlite3.connect(self.site.data / "orders.sqlite") as db:
            return {key: (status, tid or "") for key, status, tid in
                    db.execute("SELECT order_key, status, tid FROM orders")}

    def check_round(self, pages, holder, approved, ledger, recovery_output):
        gateway = ledger.standing
        journal = journal_standings(self.journal)
        orders = self.orders()
        # Every approval ends acknowledged or cancelled, and the journal agrees.
        for tid in approved:
            if gateway[tid] not in ("acknowledged", "cancelled"):
                self.violation(f"{tid} still stands approved at the gateway")
            if journal.get(tid) != gateway[tid]:
                self.violation(f"{tid}: gateway {gateway[tid]}, journal {journal.get(tid)}")
        # What pages were told stands.
        for page in pages + ([holder] if holder else []):
            for _, answer, tid in page.told("ACK"):
                wanted = "acknowledged" if answer == "SUCCESS" else "cancelled"
                if answer == "SUCCESS" and gateway.get(tid) == "cancelled":
                    self.violation(f"{tid}: an Ack that answered SUCCESS was withdrawn")
                elif gateway.get(tid) != wanted:
                    self.violation(f"{tid}: the page saw {answer}, the gateway has "
                                   f"{gateway.get(tid)}")
        # The shop agrees for every order, and no key is paid twice.
        paid_tids = collections.Counter()
        for key in {page.key for page in pages + ([holder] if holder else [])}:
            if key not in orders:
                continue
            status, tid = orders[key]
            acknowledged = gateway.get(tid) == "acknowledged"
            if status not in ("paid", "failed") or (status == "paid") != acknowledged:
                self.violation(f"order {key}: shop {status}, TID {tid or '-'} at the gateway "
                               f"{gateway.get(tid)}")
            if status == "paid":
                paid_tids[tid] += 1
        shop_tids = {tid for status, tid in orders.values()}
        for tid in approved:
            if gateway[tid] == "acknowledged" and tid not in shop_tids:
                self.violation(f"{tid} acknowledged at the gateway but in no order")
        if any(count > 1 for count in paid_tids.values()):
            self.violation("a TID paid for two orders")
        # The live page kept its approval through the recovery and then paid.
        held = holder.told("STARTED") if holder else []
        if held:
            tid = held[0][2]
            if f"KEPT {tid}:" not in recovery_output:
                self.violation(f"the live page's {tid} was not kept: {recovery_output}")
            if holder.told("ACK") != [["ACK", "SUCCESS", tid]]:
                self.violation(f"the live page's Ack after the recovery: {holder.steps()}")

    def tally(self, pages, approved, ledger):
        orders = self.orders()
        journal = journal_standings(self.journal)
        phase_of_tid = {}
        for page in pages:
            phase = self.phase(page, orders, ledger, journal)
            self.figures[phase]["kills" if page.killed else "pages"] += 1
            self.kinds[page.kind]["kills" if page.killed else "pages"] += 1
            tid = self.page_tid(page, orders)
            if tid in approved:
                phase_of_tid.setdefault(tid, phase)
        for tid in approved:
            # An approval no page lived to see was killed inside StartAction.
            phase = phase_of_tid.get(tid, "inside StartAction")
            self.figures[phase]["approvals"] += 1
            self.figures[phase][ledger.standing[tid]] += 1

    @staticmethod
    def page_tid(page, orders):
        started = page.told("STARTED")
        if started:
            return started[0][2] if len(started[0]) > 2 else None
        return orders.get(page.key, ("", ""))[1] or None if page.kind != "cpp" else None

    @staticmethod
    def phase(page, orders, ledger, journal):
        if not page.killed:
            return "not killed (ended first)"
        if page.kind == "cpp":
            return PHASE_OF_STEP.get(page.last_step(), "before StartAction")
        # The shop's pages tell nothing until they end: where one stood is read from what it
        # left.
        status, tid = orders.get(page.key, (None, ""))
        if status is None:
            return "before StartAction"
        if not tid:
            return "inside StartAction"
        if journal.get(tid) == "acknowledged":
            return "after Ack, before the shop records"
        return "inside Ack" if tid in ledger.ack_sent else "awaiting Ack"

    # ---- the race -------------------------------------------------------------------------

    def hold_pages(self, count):
        """`count` C++ pages, each holding an approval: started `parallel` at a time, each
        waited for until it awaits its Ack."""
        pages = []
        for start in range(0, count, self.args.parallel):
            batch = [Page("cpp", f"{self.rng.getrandbits(128):032x}", "1000", None, hold=True)
                     for _ in range(min(self.args.parallel, count - start))]
            for page in batch:
                self.start(page)
            for page in batch:
                shopsite.wait_for(lambda: page.told("HELD") or page.process.poll() is not None,
                                  "a page's approval", 60)
            pages += batch
        return pages

    def race(self, ledger):
        """Abandoned approvals first in the journal, then live ones acknowledged while
        pendingcancel withdraws the abandoned."""
        abandoned = self.hold_pages(self.args.race)
        for page in abandoned:
            page.process.kill()
            page.process.wait()
            page.killed = True
        live = self.hold_pages(self.args.live)
        tool = subprocess.Popen([str(self.site.tool("pendingcancel")), str(self.site.module)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ledger.read()
        shopsite.wait_for(lambda: ledger.read() is None or "cancelled" in ledger.standing.values(),
                          "the first cancel of pendingcancel", 60)
        for page in live:
            page.process.stdin.write(b"\n")
            page.process.stdin.close()
        for page in live:
            page.process.wait(timeout=120)
        output, _ = tool.communicate(timeout=600)
        if tool.returncode != 0:
            self.violation(f"pendingcancel answered {tool.returncode}: {output}")
        ledger.read()
        gateway = ledger.standing
        withdrawn = sum(gateway.get(page.told("STARTED")[0][2]) == "cancelled"
                        for page in abandoned)
        if withdrawn != len(abandoned):
            self.violation(f"{len(abandoned) - withdrawn} abandoned approvals not withdrawn")
        paid = [page.told("ACK")[0][2] for page in live if page.told("ACK")
                and page.told("ACK")[0][1] == "SUCCESS"]
        taken = [tid for tid in paid if gateway.get(tid) != "acknowledged"]
        if taken:
            self.violation(f"paid payments withdrawn: {taken}")
        settled = self.reconcile()
        if settled.returncode != 0:
            self.violation(f"reconcile left orders pending: {settled.stdout}")
        approved = [tid for tid in gateway]
        self.check_round(abandoned + live, None, approved, ledger, output)
        print(f"race: {len(abandoned)} abandoned, {withdrawn} withdrawn; {len(live)} live pages, "
              f"{len(paid)} saw SUCCESS, {len(taken)} of them withdrawn")

    # ---- the run ---------------------------------------------------------------------------

    def run(self):
        self.site.make()
        self.work.mkdir()
        self.step_clock(0)
        subprocess.run(["php", "-r", f"require '{shopsite.SHOP}/shop.php'; order_book();"],
                       check=True, env=self.env)
        self.site.start_gateway()
        ledger = Ledger(self.site.ledger)
        try:
            life = self.calibrate()
            ledger.read()
            print(f"page life: C++ host {life['cpp']:.3f} s, PHP page {life['php']:.3f} s, "
                  f"Python page {life['python']:.3f} s; approval to Ack {self.ack_span():.3f} s",
                  flush=True)
            if self.args.race:
                self.race(ledger)
                print(f"violations: {len(self.violations)}")
                return 1 if self.violations else 0
            kills = 0
            rounds = 0
            while kills < self.args.kills:
                pages = [self.new_page(life) for _ in range(self.args.round)]
                # A fresh key: a reused one would find its order and never pay.
                holder = Page("cpp", f"{self.rng.getrandbits(128):032x}", "1000", None, hold=True)
                self.start(holder)
                beside = self.run_all(pages)
                # Caught up again: every order the pages wrote is in the shop's past.
                self.step_clock(5)
                started = holder.told("STARTED")
                if started and f"CANCELED {started[0][2]}:" in beside:
                    self.violation(f"pendingcancel beside the pages withdrew the live page's "
                                   f"approval: {beside}")
                kills += sum(page.killed for page in pages)
                shopsite.wait_for(lambda: holder.told("HELD") or holder.process.poll() is not None,
                                  "the live page's approval", 60)
                recovery_output = self.recover()
                before = self.orders().get(holder.key)
                self.reconcile()
                if holder.told("HELD") and self.orders().get(holder.key) != before:
                    self.violation(f"reconcile settled the live page's order: {before}")
                holder.process.stdin.write(b"\n")
                holder.process.stdin.close()
                holder.process.wait(timeout=120)
                settled = self.reconcile()
                if settled.returncode != 0:
                    self.violation(f"reconcile left orders pending: {settled.stdout}")
                approved = ledger.read()
                self.check_round(pages, holder, approved, ledger, recovery_output)
                self.tally(pages + [holder], approved, ledger)
                rounds += 1
                for page in pages + [holder]:
                    page.output.unlink()
            self.report(kills, rounds)
        finally:
            self.site.stop()
        return 1 if self.violations else 0

    def report(self, kills, rounds):
        print(f"{kills} kills in {rounds} rounds, seed {self.args.seed}")
        print(f"{'killed where':38} {'kills':>6} {'ran':>6} {'approvals':>9} "
              f"{'acknowledged':>12} {'withdrawn':>9}")
        for phase in PHASES:
            f = self.figures[phase]
            print(f"{phase:38} {f['kills']:6} {f['pages']:6} {f['approvals']:9} "
                  f"{f['acknowledged']:12} {f['cancelled']:9}")
        total = collections.Counter()
        for f in self.figures.values():
            total.update(f)
        print(f"{'all':38} {total['kills']:6} {total['pages']:6} {total['approvals']:9} "
              f"{total['acknowledged']:12} {total['cancelled']:9}")
        print("by page: " + ", ".join(
            f"{kind} {self.kinds[kind]['kills']} killed of {sum(self.kinds[kind].values())}"
            for kind in KINDS))
        in_ack = sum(self.figures[phase]["kills"] for phase in ACK_PHASES)
        print(f"kills while a page awaited or was inside its Ack: {in_ack} of {total['kills']}; "
              f"wall clock stepped to {self.clock_offset:+d} s")
        if total["kills"] and in_ack * 4 < total["kills"]:
            self.violation("fewer than a quarter of the kills landed while a page awaited or "
                           "was inside its Ack")
        print(f"violations: {len(self.violations)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("root")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--address", default="127.0.161.1")
    parser.add_argument("--round", type=int, default=40, help="pages per recovery round")
    parser.add_argument("--parallel", type=int, default=8, help="pages running at once")
    parser.add_argument("--race", type=int, default=0,
                        help="run the race round instead, with this many abandoned approvals")
    parser.add_argument("--live", type=int, default=12,
                        help="pages acknowledging during the race round's recovery")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(2**32)
    print(f"seed {args.seed} (rerun with --seed {args.seed})", flush=True)
    return KillTest(args).run()


if __name__ == "__main__":
    sys.exit(main())
