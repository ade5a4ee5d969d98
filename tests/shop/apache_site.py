#!/usr/bin/python3
"""apache_site.py start|stop ROOT BUILD ADDRESS PORT: the shop under Apache with mod_php for the
browser, form, log-in and load tests, with the test gateway behind it; stop leaves ROOT for
inspection. A failed log-in locks for LOGIN_LOCK_SECONDS, so that the log-in test waits seconds,
not a minute, for a lock to pass.

Besides the shop at /, it serves the same pages at /refusing/ over an order database that
refuses to record an approval on an order, as a full disk or a broken database would.
"""
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import shopsite  # noqa: E402

LOGIN_LOCK_SECONDS = 3

REFUSE_ORDERS = """
    CREATE TRIGGER refuse_approvals BEFORE UPDATE OF tid ON orders
    BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END
"""


def make_refusing_database(site):
    database = site.data / "refusing.sqlite"
    subprocess.run(
        ["php", "-r", f"require '{shopsite.SHOP}/shop.php'; order_book()->exec(\"{REFUSE_ORDERS}\");"],
        check=True, env=dict(os.environ, SHOP_DATABASE=str(database)))
    if os.geteuid() == 0:
        for path in site.data.iterdir():
            shutil.chown(path, "nobody", "nogroup")


class TestSite(shopsite.Site):
    def shop_environment(self):
        return {**super().shop_environment(), "SHOP_LOGIN_LOCK_SECONDS": str(LOGIN_LOCK_SECONDS)}


def main(action, root, build, address, port):
    site = TestSite(root, build, address, catalog=pathlib.Path(__file__).parent / "catalog.php")
    if action == "stop":
        site.stop()
        return
    site.make()
    try:
        make_refusing_database(site)
        site.start_gateway()
        site.start_apache(int(port), extra_sites=["refusing"])
    except BaseException:
        site.stop()
        raise


if __name__ == "__main__":
    main(*sys.argv[1:])
