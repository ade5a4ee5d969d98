#!/usr/bin/python3
"""farm_checkout.py BUILD [--seconds S] [--buyers N,...] [--keep]: checkouts through the farm's
balancer beside one server, in one run.

For each number of buyers (1, 16 and 32 unless --buyers says otherwise), in turn, with wrk and
bench/checkout.lua (each buyer over one keep-alive connection: the form, the payment, the
order page):
  - one server: Apache prefork with mod_php, its orders in SQLite (as bench/checkout.sh);
  - one server of the farm, straight: the same with its orders in the farm's PostgreSQL;
  - the farm: three such servers behind HAProxy, one PostgreSQL, one test gateway.
Prints checkouts per second with p50 and p99 of one checkout, and the farm's rate against one
server's. Everything it starts is stopped at the end, whatever happened; the folders are
removed unless --keep is given or something failed. A failed checkout makes the exit status 1.
"""
import argparse
import pathlib
import shutil
import signal
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "scripts"))
import checkout_bench  # noqa: E402
import farm as farm_module  # noqa: E402

ONE_SERVER_ADDRESS = "127.0.174.1"
FARM_NET = "127.0.185"


def measure(name, url, buyers, seconds, failures):
    """Checkouts at `url` after every worker has paid once (warm-up, as bench/checkout.sh)."""
    checkout_bench.wrk(name, url, checkout_bench.MOST_BUYERS, checkout_bench.WARM_UP_SECONDS,
                       failures)
    return checkout_bench.wrk(name, url, buyers, seconds, failures)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--buyers", default="1,16,32")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    buyer_counts = [int(n) for n in args.buyers.split(",")]
    if max(buyer_counts) > checkout_bench.MOST_BUYERS:
        parser.error(f"at most {checkout_bench.MOST_BUYERS} buyers")

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, _: sys.exit(128 + received))
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="farm-bench-"))
    scratch.chmod(0o755)
    one = checkout_bench.PreforkSite(scratch / "one", args.build.resolve(), ONE_SERVER_ADDRESS)
    # Long enough that no checkout is sent again: a second post would be measured as a failure.
    farm = farm_module.Farm(scratch / "farm", args.build, FARM_NET, server_timeout="60s")
    keep = args.keep
    try:
        one.make()
        one.start_gateway()
        one.start_apache(checkout_bench.PORT)
        farm.start()
        worlds = {
            "one server, SQLite": f"http://{one.address}:{checkout_bench.PORT}/",
            "one farm server, PostgreSQL": f"http://{farm.servers[0].address}:{farm_module.PORT}/",
            "farm: balancer, 3 servers": farm.url,
        }
        failures = []
        results = {name: {} for name in worlds}
        for buyers in buyer_counts:
            print(f"{buyers} buyers ...", flush=True)
            for name, url in worlds.items():
                results[name][buyers] = measure(name, url, buyers, args.seconds, failures)
        print("\ncheckouts per second, and one checkout's p50 and p99 in ms")
        print(f"{'buyers':>6}" + "".join(f"  {name:>30}" for name in worlds) + "  farm / one")
        for buyers in buyer_counts:
            row = f"{buyers:>6}"
            for name in worlds:
                r = results[name][buyers]
                row += f"  {r['rate']:10.1f}/s {r['p50']:7.1f} {r['p99']:8.1f}"
            ratio = (results["farm: balancer, 3 servers"][buyers]["rate"] /
                     results["one server, SQLite"][buyers]["rate"])
            print(row + f"  {ratio:10.2f}")
        for name, buyers, count, first in failures:
            print(f"FAILED: {name}, {buyers} buyers (or their warm-up): {count} checkouts; "
                  f"the first: {first}")
        if failures:
            sys.exit(1)
    except BaseException:
        keep = True
        raise
    finally:
        farm.stop()
        one.stop()
        if keep:
            print(f"kept in {scratch}")
        else:
            one.remove()
            for site in (farm.shared, *farm.servers):
                site.remove()
            shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
