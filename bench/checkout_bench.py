#!/usr/bin/python3
"""checkout_bench.py BUILD [--seconds S] [--buyers N,...] [--keep]: checkouts through the demo
shop under Apache, against the C++ host, in one run.

For each number of buyers (1, 4, 16 and 32 unless --buyers says otherwise), in turn:
  - the C++ host: checkout_bench, that many threads paying (formpay, Ack) through the payment
    object;
  - Apache prefork with mod_php, Apache event with php-fpm, and Apache prefork handing the
    WSGI checkout (examples/wsgi/checkout.py) to mod_wsgi's daemon processes: that many buyers,
    each over one keep-alive connection, checking out again and again (wrk with
    bench/checkout.lua: the form with its order key, the payment with its approval recorded on
    the order and acknowledged, the order page).
Each world is a site of its own (module folder, keys, test gateway, order database) on a
loopback address of its own. Prints checkouts per second with p50 and p99 of one checkout, the
goals, the CPU time per checkout of each process group and the median time of each page
(Apache's %D). Every server it starts is stopped at the end, whatever happened; the sites are
removed unless --keep is given or something failed. A failed checkout makes the exit status 1.
"""
import argparse
import json
import os
import pathlib
import resource
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "scripts"))
import shopsite  # noqa: E402
import wsgisite  # noqa: E402

PORT = 8170
CXX_ADDRESS = "127.0.171.1"
PREFORK_ADDRESS = "127.0.172.1"
FPM_ADDRESS = "127.0.173.1"
WSGI_ADDRESS = "127.0.174.1"
WARM_UP_SECONDS = 2
# A guard against a hung server, not a speed requirement.
REQUEST_BOUND = "120s"

# Every worker kept for the whole run: a buyer holds one over their keep-alive connection, and
# none is started or ended while the clock runs.
MOST_BUYERS = 32
KEEP_ALIVE = "KeepAlive On\nMaxKeepAliveRequests 0\nKeepAliveTimeout 60\n"


class PreforkSite(shopsite.Site):
    """Apache prefork with mod_php."""
    NAME = "prefork + mod_php"
    PAGES = "Apache and PHP"
    PREFORK_WORKERS = (f"StartServers {MOST_BUYERS}\nMinSpareServers {MOST_BUYERS}\n"
                       f"MaxSpareServers {MOST_BUYERS}\nServerLimit {MOST_BUYERS}\n"
                       f"MaxRequestWorkers {MOST_BUYERS}\n")

    def apache_php(self, conf):
        return KEEP_ALIVE + super().apache_php(conf)


class FpmSite(shopsite.Site):
    """Apache event handing the pages to a php-fpm pool over a Unix socket."""
    NAME = "event + php-fpm"
    PAGES = "Apache and PHP"
    SERVER_GROUPS = shopsite.Site.SERVER_GROUPS + ("fpm.pid",)

    def fpm_folder(self):
        return self.root / "fpm"

    def apache_php(self, conf):
        modules = "/usr/lib/apache2/modules"
        return f"""{KEEP_ALIVE}\
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule proxy_module {modules}/mod_proxy.so
LoadModule proxy_fcgi_module {modules}/mod_proxy_fcgi.so
<FilesMatch "\\.php$">
  SetHandler "proxy:unix:{self.fpm_folder()}/php-fpm.sock|fcgi://localhost/"
</FilesMatch>
"""

    def start_fpm(self):
        """The pool, every child started at once, reading the php.ini that start_apache wrote
        for mod_php."""
        folder = self.fpm_folder()
        folder.mkdir(exist_ok=True)
        root = os.geteuid() == 0
        user = "user = nobody\ngroup = nogroup\nlisten.owner = nobody\nlisten.group = nogroup\n"
        (folder / "php-fpm.conf").write_text(f"""\
[global]
error_log = {folder}/php-fpm.log
[shop]
{user if root else ""}listen = {folder}/php-fpm.sock
listen.mode = 0660
pm = static
pm.max_children = {MOST_BUYERS}
catch_workers_output = yes
""")
        fpm = subprocess.Popen(
            ["php-fpm8.2", "--nodaemonize", "--fpm-config", str(folder / "php-fpm.conf"),
             "-c", str(self.root / "apache" / "php")],
            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, start_new_session=True)
        (self.root / "fpm.pid").write_text(str(fpm.pid))
        shopsite.wait_for(lambda: (folder / "php-fpm.sock").exists() or fpm.poll() is not None,
                          "php-fpm socket")
        if fpm.poll() is not None:
            raise RuntimeError("php-fpm did not start:\n" +
                               (folder / "php-fpm.log").read_text(errors="replace"))


class WsgiBenchSite(wsgisite.WsgiSite):
    """Apache prefork in front of mod_wsgi's daemon processes: eight processes of four threads,
    as many threads as the most buyers."""
    NAME = "prefork + mod_wsgi"
    PAGES = "Apache and Python"
    PAGE_EXTENSION = ""
    DAEMON = f"processes=8 threads={MOST_BUYERS // 8}"
    PREFORK_WORKERS = PreforkSite.PREFORK_WORKERS

    def apache_php(self, conf):
        return KEEP_ALIVE + super().apache_php(conf)


def as_server_user():
    """subprocess arguments that run a program as Apache's workers run (nobody when root)."""
    return {"user": "nobody", "group": "nogroup"} if os.geteuid() == 0 else {}


def group_cpu_ms(group):
    """CPU time (ms) that the live processes of a process group have used so far."""
    ticks = sum(int(fields[11]) + int(fields[12])  # utime, stime
                for _, fields in shopsite.process_states() if int(fields[2]) == group)
    return 1e3 * ticks / os.sysconf("SC_CLK_TCK")


def gateway_cpu_ms(site):
    return group_cpu_ms(int((site.root / "gateway.pid").read_text()))


def server_cpu_ms(site):
    """Apache's processes, and php-fpm's when the site has them."""
    groups = [int((site.root / "apache" / "httpd.pid").read_text())]
    if (site.root / "fpm.pid").exists():
        groups.append(int((site.root / "fpm.pid").read_text()))
    return sum(map(group_cpu_ms, groups))


def children_cpu_ms():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return 1e3 * (used.ru_utime + used.ru_stime)


def run_cxx_host(build, site, buyers, seconds):
    payments_before = sum(kind == "PayIt" for kind, _, _ in site.exchanges())
    gateway_before = gateway_cpu_ms(site)
    completed = subprocess.run(
        [str(build / "bench" / "checkout_bench"), f"--benchmark_filter=CxxHost/.*threads:{buyers}$",
         f"--benchmark_min_time={seconds}", "--benchmark_format=json",
         shopsite.MID, shopsite.PGID, shopsite.KEY_PHRASE],
        capture_output=True, text=True,
        env=dict(os.environ, COM_REGISTRY_FILE=str(site.registry)), **as_server_user())
    if completed.returncode != 0:
        raise RuntimeError(f"checkout_bench failed:\n{completed.stderr}")
    run = json.loads(completed.stdout)["benchmarks"][-1]
    if run.get("error_occurred"):
        raise RuntimeError(f"the C++ host: {run['error_message']}")
    # The gateway also served the runs that found the iteration count: share its time over
    # every payment it saw.
    payments = sum(kind == "PayIt" for kind, _, _ in site.exchanges()) - payments_before
    return {"rate": run["items_per_second"], "p50": run["p50_ms"], "p99": run["p99_ms"],
            "cpu": {"C++ host": run["cpu_ms"],
                    "gateway": (gateway_cpu_ms(site) - gateway_before) / payments}}


def wrk(name, url, buyers, seconds, failures, extension=".php"):
    """One wrk run of `buyers` at the shop at `url`, whose pages end in `extension`; failed
    checkouts go into `failures` as (name, buyers, count, the first's reason)."""
    completed = subprocess.run(
        ["wrk", "-t", str(buyers), "-c", str(buyers), "-d", f"{seconds}s", "--timeout",
         REQUEST_BOUND, "-s", str(HERE / "checkout.lua"), url, "--", extension],
        capture_output=True, text=True, check=True)
    line = next((l for l in completed.stdout.splitlines() if l.startswith("checkouts=")), None)
    if line is None:
        raise RuntimeError(f"wrk did not report:\n{completed.stdout}{completed.stderr}")
    words, _, first_error = line.partition(" first_error=")
    result = {name: float(value) for name, value in (w.split("=") for w in words.split())}
    if result["errors"]:
        failures.append((name, buyers, int(result["errors"]), first_error))
    return {"rate": result["checkouts"] / result["seconds"], "p50": result["p50_ms"],
            "p99": result["p99_ms"], "checkouts": result["checkouts"]}


def page_times(site, since):
    """The median of Apache's %D (ms) per page over the access log's lines after `since`."""
    times = {}
    with open(site.root / "apache" / "access.log", "rb") as log:
        log.seek(since)
        for line in log.read().decode(errors="replace").splitlines():
            request = line.split('"')[1].split()
            page = request[1].split("?")[0].lstrip("/") or "/"
            times.setdefault(page, []).append(int(line.rsplit(" ", 1)[1]) / 1000)
    return {page: statistics.median(values) for page, values in times.items()}


def run_shop(site, buyers, seconds, failures):
    # Every worker has paid before the clock starts: the first payment in a process loads the
    # module, which is not what a server that has been up for a while does.
    url = f"http://{site.address}:{PORT}/"
    extension = getattr(site, "PAGE_EXTENSION", ".php")
    wrk(site.NAME, url, MOST_BUYERS, WARM_UP_SECONDS, failures, extension)
    since = (site.root / "apache" / "access.log").stat().st_size
    before = server_cpu_ms(site), gateway_cpu_ms(site), children_cpu_ms()
    result = wrk(site.NAME, url, buyers, seconds, failures, extension)
    after = server_cpu_ms(site), gateway_cpu_ms(site), children_cpu_ms()
    result["cpu"] = {part: (end - start) / result["checkouts"]
                     for part, start, end in zip((site.PAGES, "gateway", "wrk"), before, after)}
    result["pages"] = page_times(site, since)
    return result


def order_statuses(site, failed):
    """Orders by status, once the pages still running when wrk stopped have ended: at most one
    order per failed checkout stays pending (for reconcile.php)."""
    def count():
        with sqlite3.connect(f"file:{site.data / 'orders.sqlite'}?mode=ro", uri=True) as db:
            return dict(db.execute("SELECT status, count(*) FROM orders GROUP BY status"))
    try:
        shopsite.wait_for(lambda: count().get("pending", 0) <= failed, "pages ending", seconds=60)
    except TimeoutError:
        pass  # the count shows what stayed pending
    return count()


def print_results(results, buyer_counts, servers):
    print("\ncheckouts per second, and one checkout's p50 and p99 in ms (C++ host: one payment)")
    header = f"{'buyers':>6}  {'C++ host':>24}"
    for name in servers:
        header += f"  {name:>32}"
    print(header)
    for buyers in buyer_counts:
        cxx = results["C++ host"][buyers]
        row = f"{buyers:>6}  {cxx['rate']:8.1f}/s {cxx['p50']:6.1f} {cxx['p99']:7.1f}"
        for name in servers:
            shop = results[name][buyers]
            row += (f"  {shop['rate']:8.1f}/s {shop['p50']:6.1f} {shop['p99']:7.1f} "
                    f"C++/it {cxx['rate'] / shop['rate']:4.2f}")
        print(row)

    print("\ngoals")
    for name in ["C++ host", *servers]:
        runs = results[name]
        if 1 in runs and 16 in runs:
            scale = runs[16]["rate"] / runs[1]["rate"]
            print(f"  {name}: 16 buyers {scale:.2f}x one buyer (goal 4x): "
                  f"{'met' if scale >= 4 else 'not met'}")
        if 16 in runs:
            spread = runs[16]["p99"] / runs[16]["p50"]
            print(f"  {name}: p99 {spread:.2f}x p50 at 16 buyers (goal at most 3x): "
                  f"{'met' if spread <= 3 else 'not met'}")
    for name in servers:
        worst = max(results["C++ host"][b]["rate"] / results[name][b]["rate"] for b in buyer_counts)
        print(f"  {name}: the C++ host at most {worst:.2f}x its checkouts per second "
              f"(goal 1.2x): {'met' if worst <= 1.2 else 'not met'}")

    print(f"\nCPU time per checkout (ms; this machine has {os.cpu_count()} cores)")
    for name in ["C++ host", *servers]:
        for buyers in buyer_counts:
            cpu = results[name][buyers]["cpu"]
            print(f"  {name:>17}, {buyers:>2} buyers: {sum(cpu.values()):5.1f} = " +
                  " + ".join(f"{part} {ms:.1f}" for part, ms in cpu.items()))

    print("\nmedian time per page in Apache (%D, ms)")
    for name in servers:
        for buyers in buyer_counts:
            pages = results[name][buyers]["pages"]
            print(f"  {name:>17}, {buyers:>2} buyers: " +
                  "  ".join(f"{page} {ms:.1f}" for page, ms in sorted(pages.items())))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--buyers", default="1,4,16,32")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    build = args.build.resolve()
    buyer_counts = [int(n) for n in args.buyers.split(",")]
    if max(buyer_counts) > MOST_BUYERS:
        parser.error(f"at most {MOST_BUYERS} buyers")

    # A signal ends the run through the finally below, which stops every server.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, _: sys.exit(128 + received))
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="checkout-bench-"))
    scratch.chmod(0o755)  # Apache's workers reach the sites below it
    sites = {"C++ host": shopsite.Site(scratch / "cxx", build, CXX_ADDRESS),
             PreforkSite.NAME: PreforkSite(scratch / "prefork", build, PREFORK_ADDRESS),
             FpmSite.NAME: FpmSite(scratch / "fpm", build, FPM_ADDRESS),
             WsgiBenchSite.NAME: WsgiBenchSite(scratch / "wsgi", build, WSGI_ADDRESS)}
    servers = [PreforkSite.NAME, FpmSite.NAME, WsgiBenchSite.NAME]
    keep = args.keep
    try:
        for site in sites.values():
            site.make()
            site.start_gateway()
        for name in servers:
            sites[name].start_apache(PORT)
        sites[FpmSite.NAME].start_fpm()
        results = {name: {} for name in sites}
        failures = []
        for buyers in buyer_counts:
            print(f"{buyers} buyers ...", flush=True)
            results["C++ host"][buyers] = run_cxx_host(build, sites["C++ host"], buyers,
                                                       args.seconds)
            for name in servers:
                results[name][buyers] = run_shop(sites[name], buyers, args.seconds, failures)
        print_results(results, buyer_counts, servers)
        print("\norders at the end: " + "; ".join(
            f"{name}: " + ", ".join(f"{n} {status}" for status, n in order_statuses(
                sites[name], sum(f[2] for f in failures if f[0] == name)).items())
            for name in servers))
        for name, buyers, count, first in failures:
            print(f"FAILED: {name}, {buyers} buyers (or their warm-up): {count} checkouts; "
                  f"the first: {first}")
        if failures:
            sys.exit(1)
    except BaseException:
        keep = True  # the servers' logs say what went wrong
        raise
    finally:
        for site in sites.values():
            site.stop()
        if keep:
            print(f"sites kept in {scratch}")
        else:
            shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
