#!/usr/bin/python3
"""journal_year.py BUILD WORK [--payments N] [--open N]

A year of the approval journal, as a module folder left without recovery writes it: N
payments (1,100,000 unless given, about 3,000 a day) in the one current file, each HOLD then
ACKED (one in twenty ENDED), stamped over the last 365 days, holders long gone; the last
--open payments (50) still held. Then pendingcancel of BUILD runs on it under /usr/bin/time
-v, twice now and twice with its wall clock two days on (faketime), while a writer appends a
payment's two records the way the module does (shared lock, name check, write, flush) as fast
as it can. Prints the journal's size, each run's time and peak memory, and the longest append
the writer saw during each run.

The gateway addresses lead where nothing listens, so the open approvals stay pending.
"""
import argparse
import base64
import fcntl
import os
import pathlib
import random
import re
import subprocess
import threading
import time


def fnv1a32(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def sealed(record):
    return b"\n" + record + b"\t#" + f"{fnv1a32(record):08x}".encode() + b"\n"


def stamp(epoch):
    return time.strftime("%Y%m%d%H%M%S", time.localtime(epoch)).encode()


def generate(path, payments, still_open, rng):
    message = base64.b64encode(rng.randbytes(500))
    now = int(time.time())
    start = now - 365 * 86400
    with open(path, "wb", buffering=1 << 20) as out:
        for i in range(payments):
            at = start + i * (365 * 86400 - 3600) // payments
            tid = f"DEMOPG0001demoshop01{i:020d}".encode()
            out.write(sealed(b"\t".join([b"HOLD", stamp(at), str(at).encode(), b"999999", b"1",
                                         b"600", b"3", b"0", b"-", message, tid])))
            if i < payments - still_open:
                end = b"ENDED" if i % 20 == 0 else b"ACKED"
                out.write(sealed(b"\t".join([end, stamp(at + 2), tid])))


class Writer(threading.Thread):
    """Appends HOLD and ACKED pairs as a page does; keeps the longest append."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.stop = threading.Event()
        self.longest = 0.0
        self.appends = 0

    def append(self, record):
        began = time.monotonic()
        while True:
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o640)
            try:
                fcntl.flock(fd, fcntl.LOCK_SH)
                named = os.stat(self.path)
                opened = os.fstat(fd)
                if (named.st_ino, named.st_dev) == (opened.st_ino, opened.st_dev):
                    os.write(fd, record)
                    fcntl.flock(fd, fcntl.LOCK_UN)
                    os.fdatasync(fd)
                    break
            except FileNotFoundError:
                pass
            finally:
                os.close(fd)
        self.longest = max(self.longest, time.monotonic() - began)
        self.appends += 1

    def run(self):
        i = 0
        while not self.stop.is_set():
            now = int(time.time())
            tid = f"LIVEPG0001demoshop01{i:020d}".encode()
            self.append(sealed(b"\t".join([b"HOLD", stamp(now), str(now).encode(),
                                           str(os.getpid()).encode(), b"1", b"600", b"3", b"0",
                                           b"-", b"TQ==", tid])))
            self.append(sealed(b"\t".join([b"ACKED", stamp(now), tid])))
            i += 1


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def recover(tool, module, journal, later):
    writer = Writer(journal)
    writer.start()
    environment = dict(os.environ)
    if later:
        environment.update(LD_PRELOAD=FAKETIME, FAKETIME=later, FAKETIME_DONT_FAKE_MONOTONIC="1")
    answer = subprocess.run(["/usr/bin/time", "-v", tool, str(module)], capture_output=True,
                            text=True, env=environment)
    writer.stop.set()
    writer.join()
    wall = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", answer.stderr).group(1)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", answer.stderr).group(1))
    summary = [line for line in answer.stdout.splitlines() if line.startswith("pendingcancel:")]
    return (f"{wall} elapsed, {peak / 1024:.0f} MB peak, longest append {writer.longest:.3f} s "
            f"of {writer.appends}; {summary[-1] if summary else answer.stderr.strip()[-200:]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--payments", type=int, default=1_100_000)
    parser.add_argument("--open", type=int, default=50)
    args = parser.parse_args()
    module = pathlib.Path(args.work)
    for folder in ("log", "key"):
        (module / folder).mkdir(parents=True, exist_ok=True)
    (module / "orvpay41.conf").write_text("primary = 127.0.174.1\nfirst_backup = 127.0.174.1\n"
                                         "second_backup = 127.0.174.1\n")
    journal = module / "log" / "ORVpendingcancel.rec"
    generate(journal, args.payments, args.open, random.Random(1))
    print(f"journal: {args.payments} payments, {journal.stat().st_size / 2**20:.0f} MB",
          flush=True)
    tool = str(pathlib.Path(args.build) / "tools" / "pendingcancel" / "pendingcancel")
    for run, later in (("first run", ""), ("second run", ""), ("two days later", "+2d"),
                       ("once more", "+2d")):
        print(f"{run}: {recover(tool, module, journal, later)}", flush=True)


if __name__ == "__main__":
    main()
