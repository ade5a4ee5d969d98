"""Run by test_lifetimes.py: a payment whose gateway (this script, listening at the address in
argv[1] on the gateway's ports) takes the request and holds it. The main thread, in Python,
accepts the connection and reads the request while the paying thread is still inside the
component: only possible when the call let go of the GIL."""

import select
import socket
import sys
import threading

from win32com.client import Dispatch

from conftest import GUARD_SECONDS
from test_components import pay

GATEWAY_PORTS = (9102, 9004, 9200, 9400, 36000)

listeners = []
for port in GATEWAY_PORTS:
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((sys.argv[1], port))
    listener.listen()
    listeners.append(listener)

payment = Dispatch("ORVtx41.ORVtx41")
returned = threading.Event()
results = []


def run():
    handle = pay(payment, "1000")
    results.append(payment.GetResult(handle, "resultcode"))
    returned.set()


thread = threading.Thread(target=run)
thread.start()
ready, _, _ = select.select(listeners, [], [], GUARD_SECONDS)
connection, _ = ready[0].accept()
request = connection.recv(1)
print("in flight" if request and not returned.is_set() else "returned first")
for listener in listeners:
    listener.close()
connection.close()
thread.join(GUARD_SECONDS)
print("failed" if results and results[0] != "00" else f"unexpected {results}")
