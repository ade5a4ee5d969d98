"""A web farm of the demo shop on this machine, for trying it and for the tests.

Three servers, each an Apache with mod_php on a loopback address of its own with a module
folder of its own (keys copied from one set), behind HAProxy, which checks their health and
takes a POST that one of them dropped or left unanswered to another; one PostgreSQL order
database that every server shares; one test gateway with its ledger. Everything listens on
NET.x addresses (NET is 127.0.180 unless told):

    NET.1:8180          the balancer, where buyers go
    NET.11 .. NET.13    the servers (port 8180)
    NET.20              the test gateway
    NET.30:5432         the order database

ROOT holds it all: shared/ (the keys every server copies, the gateway's output and ledger, the
merchant's sessions, the database cluster), server1/ .. server3/ (each a shop site: module
folder, registry store, Apache's configuration and logs), balancer/ and farm.json, which lets
a later `status` or `stop` find what `start` made.
"""

import argparse
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import threading

import shopsite

SERVERS = 3
PORT = 8180
DATABASE_PORT = 5432
DATABASE = "shop"
DATABASE_USER = "shop"
DATABASE_PASSWORD = "farm-order-book-password"

# A database that refuses to record an approval on an order, as a full disk would: the browser
# test's /refusing/ pages.
REFUSE_APPROVALS = """
CREATE FUNCTION refuse_approvals() RETURNS trigger LANGUAGE plpgsql
  AS $$ BEGIN RAISE EXCEPTION 'could not extend file: No space left on device'; END $$;
CREATE TRIGGER refuse_approvals BEFORE UPDATE OF tid ON orders
  FOR EACH ROW EXECUTE FUNCTION refuse_approvals();
"""


def server_user():
    """subprocess arguments that run a program as the servers' workers run (nobody when root)."""
    return {"user": "nobody", "group": "nogroup"} if os.geteuid() == 0 else {}


class Server(shopsite.Site):
    """One web server of the farm: the shop under Apache, its own module folder."""

    PREFORK_WORKERS = ("StartServers 8\nMinSpareServers 4\nMaxSpareServers 16\n"
                       "ServerLimit 32\nMaxRequestWorkers 32\n")

    def __init__(self, farm, number):
        self.farm = farm
        self.number = number
        self.name = f"server{number}"
        super().__init__(farm.root / self.name, farm.build, farm.address(10 + number),
                         catalog=farm.catalog)
        self.gateway_address = farm.gateway_address

    def make_keys(self, run):
        """The farm's one set of keys, copied as an operator copies them to each server."""
        shutil.copytree(self.farm.shared.module / "key", self.module / "key")

    def module_settings(self):
        # Each server issues its own residue of handle digits: no TID is made on two servers.
        return f"server = {self.number}/{SERVERS}\n"

    def shop_environment(self):
        return dict(super().shop_environment(), SHOP_ORDER_DSN=self.farm.dsn(DATABASE),
                    SHOP_SERVER=str(self.number))

    def extra_site_environment(self, name):
        return {"SHOP_ORDER_DSN": self.farm.dsn(name)}

    def php_settings(self):
        # The merchant's login holds on whichever server the balancer picks.
        return dict(super().php_settings(), **{"session.save_path": str(self.farm.sessions)})

    def apache_php(self, conf):
        """Also: the buyer's address is the one the balancer names (REMOTE_ADDR, which the page
        sends with each payment and which the log-in throttle counts), not the balancer's."""
        return super().apache_php(conf) + f"""\
LoadModule remoteip_module /usr/lib/apache2/modules/mod_remoteip.so
RemoteIPHeader X-Forwarded-For
RemoteIPInternalProxy {self.farm.balancer_address}
"""

    def start(self):
        self.start_apache(PORT, extra_sites=["refusing"] if self.farm.test_pages else [])

    def apache_group(self):
        """The process group of every process of this server's Apache, or None."""
        pid_file = self.root / "apache" / "httpd.pid"
        if not pid_file.exists():
            return None
        group = int(pid_file.read_text())
        return group if shopsite.group_alive(group) else None

    def kill(self):
        """Ends every process of its Apache at once with SIGKILL, as a crash or power cut
        would: the pages die wherever they are."""
        group = self.apache_group()
        if group is not None:
            os.killpg(group, signal.SIGKILL)
            shopsite.wait_for(lambda: not shopsite.group_alive(group), f"{self.name}'s end")
        (self.root / "apache" / "httpd.pid").unlink(missing_ok=True)

    def cron(self, older_than=None):
        """What this server's cron runs: the module's recovery, then the shop's reconcile for
        this server's orders. Returns both commands' completed processes."""
        recovery = subprocess.run([str(self.tool("pendingcancel")), str(self.module)],
                                  capture_output=True, text=True, **server_user())
        command = ["php", str(self.pages / "reconcile.php")]
        if older_than is not None:
            command += ["--older-than", str(older_than)]
        reconcile = subprocess.run(command, capture_output=True, text=True,
                                   env=dict(os.environ, **self.shop_environment()),
                                   **server_user())
        return recovery, reconcile


class Farm:
    def __init__(self, root, build, net="127.0.180", catalog=None, test_pages=False,
                 server_timeout="5s"):
        self.root = pathlib.Path(root).absolute()
        self.build = pathlib.Path(build).resolve()
        self.net = net
        shopsite.check_address(self.address(1))
        self.catalog = pathlib.Path(catalog).resolve() if catalog else None
        self.test_pages = test_pages
        self.server_timeout = server_timeout
        self.gateway_address = self.address(20)
        self.database_address = self.address(30)
        self.balancer_address = self.address(1)
        self.shared = shopsite.Site(self.root / "shared", self.build, self.gateway_address,
                                    catalog=catalog)
        self.servers = [Server(self, number) for number in range(1, SERVERS + 1)]

    @classmethod
    def load(cls, root):
        """The farm that `start` made in ROOT."""
        settings = json.loads((pathlib.Path(root) / "farm.json").read_text())
        return cls(root, **settings)

    def address(self, last):
        return f"{self.net}.{last}"

    @property
    def url(self):
        return f"http://{self.balancer_address}:{PORT}/"

    @property
    def sessions(self):
        return self.shared.root / "sessions"

    @property
    def database_folder(self):
        return self.shared.root / "database"

    @property
    def balancer(self):
        return self.root / "balancer"

    def dsn(self, database):
        return (f"pgsql:host={self.database_address};port={DATABASE_PORT};dbname={database};"
                f"user={DATABASE_USER};password={DATABASE_PASSWORD}")

    # ---- start and stop ------------------------------------------------------------------

    def start(self):
        self.stop()
        for site in (self.shared, *self.servers):
            site.remove()
        if self.root.exists():
            shutil.rmtree(self.root)
        self.root.mkdir(parents=True)
        self.root.chmod(0o755)
        (self.root / "farm.json").write_text(json.dumps({
            "build": str(self.build), "net": self.net,
            "catalog": str(self.catalog) if self.catalog else None,
            "test_pages": self.test_pages, "server_timeout": self.server_timeout}))
        try:
            self.shared.make()
            self.start_database()
            self.shared.start_gateway()
            for server in self.servers:
                server.make()
                server.start()
            self.start_balancer()
            # A server counts as up before its first check: wait for each to pass one.
            shopsite.wait_for(lambda: set(self.balancer_view("check_status").values()) == {"L7OK"},
                              "health check passed by every server")
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if not self.root.exists():
            return
        self.stop_balancer()
        # Apache takes a while to end its workers: the servers end side by side.
        stopping = [threading.Thread(target=server.stop) for server in self.servers]
        for thread in stopping:
            thread.start()
        for thread in stopping:
            thread.join()
        self.shared.stop()
        self.stop_database()

    # ---- the order database --------------------------------------------------------------

    def pg(self, program):
        folder = sorted(pathlib.Path("/usr/lib/postgresql").glob("*/bin"),
                        key=lambda path: int(path.parent.name))[-1]
        return str(folder / program)

    def as_database_owner(self, command, **kwargs):
        # initdb reads the working folder, which the owner may not enter.
        return subprocess.run(command, check=True, cwd="/", **server_user(), **kwargs)

    def start_database(self):
        folder = self.database_folder
        folder.mkdir(mode=0o700)
        if os.geteuid() == 0:
            shutil.chown(folder, "nobody", "nogroup")
        with open(folder / "initdb.log", "wb") as log:
            self.as_database_owner(
                [self.pg("initdb"), "-D", str(folder / "data"), "-U", "postgres",
                 "--auth-local=trust", "--auth-host=scram-sha-256", "--encoding=UTF8",
                 "--locale=C.UTF-8", "--no-sync"], stdout=log, stderr=subprocess.STDOUT)
        # Room for every worker of every server, each holding its connection from page to page.
        self.as_database_owner(
            [self.pg("pg_ctl"), "-D", str(folder / "data"), "-l", str(folder / "server.log"),
             "-w", "-t", "60", "-o",
             f"-c listen_addresses={self.database_address} -p {DATABASE_PORT} -k {folder} "
             f"-c max_connections={SERVERS * 40 + 20}", "start"], stdout=subprocess.DEVNULL)
        self.psql("postgres", f"CREATE ROLE {DATABASE_USER} LOGIN PASSWORD '{DATABASE_PASSWORD}'")
        databases = [DATABASE] + (["refusing"] if self.test_pages else [])
        for name in databases:
            self.psql("postgres", f"CREATE DATABASE {name} OWNER {DATABASE_USER}")
            subprocess.run(["php", str(shopsite.SHOP / "setup.php")], check=True,
                           stdout=subprocess.DEVNULL,
                           env=dict(os.environ, SHOP_ORDER_DSN=self.dsn(name)))
        if self.test_pages:
            self.psql("refusing", REFUSE_APPROVALS)

    def psql(self, database, sql):
        """Runs sql as the cluster's superuser over its socket."""
        return self.as_database_owner(
            [self.pg("psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", str(self.database_folder),
             "-p", str(DATABASE_PORT), "-U", "postgres", "-d", database, "-At", "-c", sql],
            capture_output=True, text=True).stdout

    def stop_database(self):
        data = self.database_folder / "data"
        if (data / "postmaster.pid").exists():
            subprocess.run([self.pg("pg_ctl"), "-D", str(data), "-m", "fast", "-w", "stop"],
                           cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           **server_user())

    def database_up(self):
        return subprocess.run([self.pg("pg_isready"), "-q", "-h", self.database_address,
                               "-p", str(DATABASE_PORT)]).returncode == 0

    # ---- the balancer --------------------------------------------------------------------

    def start_balancer(self):
        self.balancer.mkdir()
        servers = "".join(f"    server {s.name} {s.address}:{PORT}\n" for s in self.servers)
        (self.balancer / "haproxy.cfg").write_text(f"""\
global
    stats socket {self.balancer}/admin.sock mode 600 level admin
    maxconn 2000
    log stdout format raw local0 info


defaults
    mode http
    log global
    option httplog
    timeout connect 1s
    timeout client 60s
    timeout http-keep-alive 60s
    # A page that takes longer than this is given up on, and its request sent to another
    # server: safe only because a second post of a payment form finds the first one's order.
    timeout server {self.server_timeout}
    option http-keep-alive
    option forwardfor
    option http-buffer-request
    retries 2
    option redispatch 1
    retry-on conn-failure empty-response response-timeout

frontend shop
    bind {self.balancer_address}:{PORT}
    default_backend servers

backend servers
    balance roundrobin
    option httpchk GET /health.php
    http-check expect status 200
    source {self.balancer_address}
    default-server check inter 500ms fall 2 rise 1
    http-response set-header X-Farm-Server %s
{servers}""")
        with open(self.balancer / "haproxy.out", "wb") as out:
            balancer = subprocess.Popen(
                ["haproxy", "-db", "-f", str(self.balancer / "haproxy.cfg")],
                stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        (self.balancer / "haproxy.pid").write_text(str(balancer.pid))
        shopsite.wait_for(lambda: (self.balancer / "admin.sock").exists()
                          or balancer.poll() is not None, "the balancer")
        if balancer.poll() is not None:
            raise RuntimeError("HAProxy did not start:\n" +
                               (self.balancer / "haproxy.out").read_text(errors="replace"))

    def stop_balancer(self):
        pid_file = self.balancer / "haproxy.pid"
        if not pid_file.exists():
            return
        group = int(pid_file.read_text())
        try:
            os.killpg(group, signal.SIGTERM)
        except ProcessLookupError:
            pass
        shopsite.wait_for(lambda: not shopsite.group_alive(group), "the balancer's end")
        pid_file.unlink()

    def balancer_stats(self):
        """HAProxy's statistics, one dict per proxy and server (`show stat`)."""
        with socket.socket(socket.AF_UNIX) as admin:
            admin.connect(str(self.balancer / "admin.sock"))
            admin.sendall(b"show stat\n")
            text = b""
            while chunk := admin.recv(65536):
                text += chunk
        lines = text.decode().splitlines()
        names = lines[0].lstrip("# ").split(",")
        return [dict(zip(names, line.split(","))) for line in lines[1:] if line]

    def balancer_view(self, field="status"):
        """Each server's state as the balancer's health checks see it (UP, DOWN, ...), or
        another field of its statistics."""
        try:
            return {row["svname"]: row[field] for row in self.balancer_stats()
                    if row["pxname"] == "servers" and row["svname"] != "BACKEND"}
        except OSError:
            return {}

    def retries(self):
        """Requests the balancer sent again, and of those to another server, so far."""
        backend = next(row for row in self.balancer_stats()
                       if row["pxname"] == "servers" and row["svname"] == "BACKEND")
        return int(backend["wretr"] or 0), int(backend["wredis"] or 0)

    # ---- looking -------------------------------------------------------------------------

    def status(self):
        """One line per part of the farm."""
        view = self.balancer_view()
        gateway = self.shared.root / "gateway.pid"
        lines = [
            f"balancer  {self.url}: {'up' if view else 'down'}",
            f"database  {self.database_address}:{DATABASE_PORT}: "
            f"{'up' if self.database_up() else 'down'}",
            f"gateway   {self.gateway_address}: "
            f"{'up' if gateway.exists() and shopsite.group_alive(int(gateway.read_text())) else 'down'}",
        ]
        for server in self.servers:
            alive = "up" if server.apache_group() is not None else "down"
            lines.append(f"{server.name}   http://{server.address}:{PORT}/: {alive}, "
                         f"balancer sees {view.get(server.name, '-')}, module {server.module}")
        return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(
        prog="farm.sh", description="The demo shop on three servers behind a balancer.")
    parser.add_argument("--root", required=True, type=pathlib.Path)
    parser.add_argument("--build", type=pathlib.Path)
    parser.add_argument("--net", default="127.0.180",
                        help="the first three numbers of the farm's loopback addresses")
    parser.add_argument("--catalog", type=pathlib.Path, help="another catalogue file")
    parser.add_argument("--test-pages", action="store_true",
                        help="also /refusing/: pages whose order database refuses approvals")
    parser.add_argument("--server-timeout", default="5s",
                        help="how long the balancer waits for a page before sending it elsewhere")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("start", help="makes the farm afresh in ROOT and starts it")
    commands.add_parser("stop", help="stops everything; ROOT stays for inspection")
    commands.add_parser("status", help="what runs, and what the balancer sees")
    for name, text in (("kill", "SIGKILL every process of server K's Apache"),
                       ("restart", "starts server K's Apache again"),
                       ("cron", "runs server K's cron: pendingcancel, then reconcile.php")):
        commands.add_parser(name, help=text).add_argument("server", type=int,
                                                          choices=range(1, SERVERS + 1))
    args = parser.parse_args()
    if args.command == "start":
        if args.build is None:
            parser.error("start needs --build")
        farm = Farm(args.root, args.build, args.net, args.catalog, args.test_pages,
                    args.server_timeout)
        farm.start()
        print(farm.status())
        print(f"shop: {farm.url}  merchant: {shopsite.ADMIN_NAME} / {shopsite.ADMIN_PASSWORD}")
        return 0
    if not (args.root / "farm.json").exists():
        print(f"farm.sh: no farm in {args.root}", file=sys.stderr)
        return 1
    farm = Farm.load(args.root)
    if args.command == "stop":
        farm.stop()
        return 0
    if args.command == "status":
        print(farm.status())
        return 0
    server = farm.servers[args.server - 1]
    if args.command == "kill":
        server.kill()
    elif args.command == "restart":
        server.start()
    else:
        outputs = server.cron()
        for completed in outputs:
            sys.stdout.write(completed.stdout + completed.stderr)
        return max(completed.returncode for completed in outputs)
    print(farm.status())
    return 0


if __name__ == "__main__":
    sys.exit(main())
