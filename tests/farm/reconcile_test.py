#!/usr/bin/python3
"""reconcile_test.py ROOT: reconcile.php, as each server's cron runs it, against the order
database of the farm in ROOT: a run that cannot do its work fails with status 3 and says why on
its error output, never 0 with a page on its output; a server settles only its own orders.
"""
import os
import pathlib
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import farm as farm_module  # noqa: E402

FARM = farm_module.Farm.load(sys.argv[1])
SERVER = FARM.servers[0]


def reconcile(settings, *args):
    env = {name: value for name, value in os.environ.items() if not name.startswith("SHOP_")}
    command = ["php", str(SERVER.pages / "reconcile.php"), *args]
    return subprocess.run(command, capture_output=True, text=True,
                          env=dict(env, **{k: str(v) for k, v in settings.items()}))


class Reconcile(unittest.TestCase):
    def test_a_run_that_cannot_work_fails_and_says_why(self):
        good = SERVER.shop_environment()
        closed = FARM.dsn(farm_module.DATABASE).replace(f"port={farm_module.DATABASE_PORT}",
                                                        "port=1")
        cases = [
            ("order database unreachable", dict(good, SHOP_ORDER_DSN=closed), "Connection refused"),
            ("no server number", {k: v for k, v in good.items() if k != "SHOP_SERVER"},
             "does not set SHOP_SERVER"),
        ]
        for name, settings, reason in cases:
            with self.subTest(name):
                run = reconcile(settings)
                self.assertEqual(run.returncode, 3, run)
                self.assertEqual(run.stdout, "")
                self.assertIn(reason, run.stderr)

    def test_a_server_settles_only_its_own_orders(self):
        key = "f" * 32
        FARM.psql(farm_module.DATABASE, f"""
            DELETE FROM orders WHERE order_key = '{key}';
            INSERT INTO orders (order_key, secret, product, goodname, price, buyername, buyertel,
                                buyeremail, status, ordered, server)
            VALUES ('{key}', 's', 'tea', 'tea', 1000, 'b', '010', 'b@example.com', 'pending',
                    LOCALTIMESTAMP(0), '{FARM.servers[1].number}')""")
        status = f"SELECT status FROM orders WHERE order_key = '{key}'"
        try:
            run = reconcile(SERVER.shop_environment(), "--older-than", "0")
            self.assertEqual((run.returncode, run.stdout), (0, ""), run)
            self.assertEqual(FARM.psql(farm_module.DATABASE, status).strip(), "pending")
            run = reconcile(FARM.servers[1].shop_environment(), "--older-than", "0")
            self.assertIn("failed (no payment was approved for it)", run.stdout)
            self.assertEqual(FARM.psql(farm_module.DATABASE, status).strip(), "failed")
        finally:
            FARM.psql(farm_module.DATABASE, f"DELETE FROM orders WHERE order_key = '{key}'")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
