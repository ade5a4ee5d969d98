"""Objects are released when Python frees them, and the GIL is let go during a call. Each
release is seen through what the payment object does when it goes: it withdraws (a network
cancel at the gateway) an approval that no Ack confirmed."""

import gc
import os

from win32com.client import Dispatch

from conftest import install_payment_module, register
from test_components import pay

HERE = os.path.dirname(os.path.abspath(__file__))


def approve(payment):
    handle = pay(payment, "1000")
    assert payment.GetResult(handle, "resultcode") == "00"
    return payment.GetResult(handle, "tid")


def withdrawn(site, tid):
    return site.gateway_saw(rf"TXNetCancel mid=\S+ tid={tid} result=")


def test_released_when_the_last_reference_goes(site):
    payment = Dispatch("ORVtx41.ORVtx41")
    method = payment.Ack
    tid = approve(payment)
    del payment  # the bound method still holds the object
    del method
    assert withdrawn(site, tid)


def test_released_when_the_cycle_collector_frees_what_held_it(site):
    class Checkout:
        pass

    gc.disable()
    try:
        checkout = Checkout()
        checkout.itself = checkout
        checkout.payment = Dispatch("ORVtx41.ORVtx41")
        tid = approve(checkout.payment)
        del checkout
        gc.collect()
        assert withdrawn(site, tid)
    finally:
        gc.enable()


def test_released_when_the_interpreter_exits(site):
    script = os.path.join(site.root, "left_open.py")
    with open(script, "w") as file:
        file.write("from win32com.client import Dispatch\n"
                   "from test_lifetimes import approve\n"
                   "payment = Dispatch('ORVtx41.ORVtx41')\n"
                   "print(approve(payment))\n")
    child = site.run_script(script)
    assert child.returncode == 0, child.stderr
    assert withdrawn(site, child.stdout.strip())


def test_calls_let_go_of_the_gil(site, tmp_path):
    """A second site whose gateway address is held by the child script itself."""
    address = "127.15.34.2"
    store = str(tmp_path / "registry.reg")
    register(store, [install_payment_module(str(tmp_path / "pay"), address)])
    child = site.run_script(os.path.join(HERE, "held_gateway.py"), address,
                            env={"COM_REGISTRY_FILE": store})
    assert child.stdout.splitlines() == ["in flight", "failed"], child.stderr
