"""The components as a merchant's site installs them, for scripts that use them through
win32com.client: each registered into a registry store of this run, the payment module copied
beside a merchant's keys, the test gateway serving payments. CTest passes the paths of what it
built in the environment (see CMakeLists.txt); the SMS test database must be running."""

import os
import re
import shutil
import subprocess
import time

import pytest

MID = "pyshop0001"
PGID = "PYPG000001"  # with the merchant ID, the 20 bytes a transaction ID begins with
# (the merchant of examples/scripts/monthly_fee.py)
KEY_PHRASE = "python key phrase"
GUARD_SECONDS = 30  # an upper bound only: every wait ends at its event
HERE = os.path.dirname(os.path.abspath(__file__))


def built(name):
    return os.environ["PYTEST_" + name]


def install_payment_module(folder, gateway_address):
    os.makedirs(os.path.join(folder, "log"))
    shutil.copy(built("ORVPAY41"), folder)
    subprocess.run([built("ORVKEYS"), "gateway", folder], check=True, capture_output=True)
    subprocess.run([built("ORVKEYS"), "merchant", folder, MID, KEY_PHRASE], check=True,
                   capture_output=True)
    with open(os.path.join(folder, "orvpay41.conf"), "w") as conf:
        for name in ("primary", "first_backup", "second_backup", "test"):
            conf.write(f"{name} = {gateway_address}\n")
    return os.path.join(folder, os.path.basename(built("ORVPAY41")))


def register(store, modules):
    for module in modules:
        subprocess.run([built("COMREG"), module], check=True, capture_output=True,
                       env={**os.environ, "COM_REGISTRY_FILE": store})


class Site:
    def __init__(self, root):
        self.root = root
        self.store = os.path.join(root, "registry.reg")
        self.pay_dir = os.path.join(root, "pay")
        self.gateway_log = os.path.join(root, "gateway.log")

    def gateway_saw(self, pattern):
        """Waits for the test gateway's line of an exchange; it prints each once answered."""
        deadline = time.monotonic() + GUARD_SECONDS
        while time.monotonic() < deadline:
            with open(self.gateway_log) as log:
                if re.search(pattern, log.read(), re.M):
                    return True
            time.sleep(0.02)
        return False

    def run_script(self, path, *args, env=None):
        """Runs a script with /usr/bin/python3 as a merchant's cron would, seeing this site."""
        return subprocess.run(
            ["/usr/bin/python3", path, *args], capture_output=True, text=True,
            timeout=GUARD_SECONDS,
            env={**os.environ, "PYTHONPATH": os.pathsep.join([built("HOST"), HERE]),
                 "COM_REGISTRY_FILE": self.store, **(env or {})})


@pytest.fixture(scope="session")
def site(tmp_path_factory):
    root = str(tmp_path_factory.mktemp("site"))
    here = Site(root)
    address = built("GATEWAY_ADDRESS")
    payment = install_payment_module(here.pay_dir, address)
    register(here.store, [payment, built("QELOENC"), built("TEXTWELLCOM"), built("PROBE")])
    os.environ["COM_REGISTRY_FILE"] = here.store
    with open(here.gateway_log, "w") as log:
        gateway = subprocess.Popen([built("TESTGATEWAY"), "--payment", here.pay_dir, address],
                                   stdout=log, stderr=subprocess.STDOUT)
    try:
        if not here.gateway_saw(r"^test gateway on"):
            pytest.fail("the test gateway did not start")
        yield here
    finally:
        gateway.terminate()
        gateway.wait()

