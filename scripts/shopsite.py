"""A scratch web site for the demo shop, as the demo and the tests set it up.

One folder holds everything a site needs besides the shop's pages: a copy of the payment module
with a merchant's keys, its log folder and gateway addresses beside it; a registry store in
which the copy is registered; the test gateway's keys and output; the order databases; and the
web server's configuration and logs. Everything listens on one loopback address.
"""

import ipaddress
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time

MID = "demoshop01"
PGID = "DEMOPG0001"
KEY_PHRASE = "demo key phrase"
ADMIN_NAME = "merchant"
ADMIN_PASSWORD = "demo merchant password"

# A line of the test gateway's output: "port P connection C: KIND [mid=MID] [tid=TID]
# [scenario=NAME] [result=CODE [refused: REASON]]"; an Ack has no result.
EXCHANGE = re.compile(r"^port \d+ connection \d+: (\S+)(?: mid=\S+)?(?: tid=(\S+))?"
                      r"(?: scenario=.*?)?(?: result=(\S+).*)?$")

TOP = pathlib.Path(__file__).resolve().parent.parent
SHOP = TOP / "examples" / "shop"


def check_address(address):
    """The address, if it lies in 127.0.0.0/8; ValueError otherwise."""
    try:
        parsed = ipaddress.IPv4Address(address)
    except ValueError:
        raise ValueError(f"{address} is not an IPv4 address") from None
    if parsed not in ipaddress.IPv4Network("127.0.0.0/8"):
        raise ValueError(f"{address} is not a loopback address (127.0.0.0/8)")
    return address


def wait_for(predicate, what, seconds=30):
    """Polls until predicate() is true; the bound only guards against a hang."""
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError(f"no {what} within {seconds} s")
        time.sleep(0.05)


class Site:
    def __init__(self, root, build, address, catalog=None):
        self.catalog = catalog
        self.given = pathlib.Path(root).absolute()
        self.pages = SHOP
        self.build = pathlib.Path(build).resolve()
        self.address = check_address(address)
        # Where the module finds the test gateway (start_gateway starts it on the site's own).
        self.gateway_address = self.address
        self.place()

    def place(self):
        self.root = self.given.resolve()
        self.module = self.root / "module"
        self.data = self.root / "data"
        self.registry = self.root / "registry.reg"
        self.gateway_output = self.root / "gateway.out"
        self.ledger = self.root / "ledger.jsonl"
        self.admins = self.root / "admins"
        self.sessions = self.root / "sessions"

    # ---- the payment module and its gateway ----------------------------------------------

    def tool(self, name):
        return self.build / "tools" / name / name

    def make(self):
        """Makes the folder afresh: keys, module copy, registration, order database folder."""
        self.remove()
        self.given.parent.mkdir(parents=True, exist_ok=True)
        if os.geteuid() == 0 and not (reachable_by_others(self.given.parent) and
                                      reachable_by_others(SHOP)):
            # The web server's workers run as nobody and could not enter a site or pages below
            # a private folder (a checkout in a mktemp folder or a 0700 home): the site goes
            # where they can, linked here, with copies of the pages they run, placed as in the
            # checkout (a catalogue may include the shop's own).
            scratch = pathlib.Path(tempfile.mkdtemp(prefix="shop-site-"))
            scratch.chmod(0o755)
            self.given.symlink_to(scratch)
            copy = lambda path: scratch / "checkout" / pathlib.Path(path).resolve().relative_to(TOP)
            self.pages = pathlib.Path(shutil.copytree(SHOP, copy(SHOP)))
            if self.catalog:
                copy(self.catalog).parent.mkdir(parents=True, exist_ok=True)
                self.catalog = pathlib.Path(shutil.copy(self.catalog, copy(self.catalog)))
        self.place()
        (self.module / "log").mkdir(parents=True)
        self.data.mkdir()
        self.sessions.mkdir(mode=0o700)
        run = lambda *args: subprocess.run([str(a) for a in args], check=True,
                                           stdout=subprocess.DEVNULL)
        self.make_keys(run)
        shutil.copy(self.build / "orvpay41" / "liborvpay41.so", self.module)
        (self.module / "orvpay41.conf").write_text(
            "".join(f"{name} = {self.gateway_address}\n"
                    for name in ("primary", "first_backup", "second_backup", "test"))
            + self.module_settings())
        # The merchant's login for the order list and cancellations.
        hashed = subprocess.run(["php", "-r", "echo password_hash($argv[1], PASSWORD_DEFAULT);",
                                 ADMIN_PASSWORD], check=True, capture_output=True, text=True)
        self.admins.write_text(f"{ADMIN_NAME}:{hashed.stdout}\n")
        subprocess.run([str(self.tool("comreg")), str(self.module / "liborvpay41.so")],
                       check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, COM_REGISTRY_FILE=str(self.registry)))
        if os.geteuid() == 0:
            # The web server's workers run as nobody: they write the logs and the orders and
            # read the merchant's private key.
            for path in [self.module / "log", self.module / "key", self.data, self.admins,
                         self.sessions,
                         *(self.module / "key").rglob("*")]:
                shutil.chown(path, "nobody", "nogroup")

    def make_keys(self, run):
        run(self.tool("orvkeys"), "gateway", self.module)
        run(self.tool("orvkeys"), "merchant", self.module, MID, KEY_PHRASE)

    def remove(self):
        if self.given.is_symlink():
            self.stop()
            shutil.rmtree(self.root)
            self.given.unlink()
        elif self.given.exists():
            self.stop()
            shutil.rmtree(self.given)

    def start_gateway(self):
        """The test gateway, keeping its ledger of approvals, Acks and cancels in ledger.jsonl."""
        with open(self.gateway_output, "wb") as out:
            gateway = subprocess.Popen(
                [str(self.tool("testgateway")), "--payment", str(self.module),
                 "--ledger", str(self.ledger), self.address],
                stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        (self.root / "gateway.pid").write_text(str(gateway.pid))
        wait_for(lambda: b"test gateway on" in self.gateway_output.read_bytes()
                 or gateway.poll() is not None, "test gateway")
        if gateway.poll() is not None:
            raise RuntimeError("the test gateway did not start:\n" +
                               self.gateway_output.read_text(errors="replace"))

    def gateway_lines(self):
        """What the gateway printed, one exchange a line."""
        return self.gateway_output.read_text(errors="replace").splitlines()

    def exchanges(self):
        """The gateway's exchanges as (kind, tid, result code), in the order it recorded them."""
        return [tuple(group or "" for group in found.groups())
                for found in map(EXCHANGE.match, self.gateway_lines()) if found]

    def logs(self):
        """The module's transaction logs by file name, decoded; lines end with CR LF (the
        journal beside them is not a log)."""
        return {path.name: path.read_bytes().decode("cp949")
                for path in sorted((self.module / "log").glob("*.log"))}

    # ---- PHP -----------------------------------------------------------------------------

    def php_settings(self):
        # The site's own php.ini replaces the distribution's, and with it the session folder
        # that only cron may list: PHP's occasional session clean-up would fail there and print
        # a notice into the page before its headers. A notice belongs in the error log anyway.
        return {
            "extension": os.environ.get("SHOP_PHP_EXTENSION", str(self.php_extension())),
            "com.registry_file": str(self.registry),
            "session.save_path": str(self.sessions),
            "display_errors": "Off",
            "log_errors": "On",
        }

    def php_extension(self):
        return self.build / "hosts" / "php" / "com.so"

    def shop_environment(self):
        environment = {
            "SHOP_DATABASE": str(self.data / "orders.sqlite"),
            "SHOP_MID": MID,
            "SHOP_PGID": PGID,
            "SHOP_KEYPHRASE": KEY_PHRASE,
            "SHOP_JOURNAL": str(self.module / "log" / "ORVpendingcancel.rec"),
            "SHOP_ADMINS": str(self.admins),
        }
        if self.catalog:
            environment["SHOP_CATALOG"] = str(self.catalog)
        return environment

    # ---- Apache with mod_php -------------------------------------------------------------

    def start_apache(self, port, extra_sites=()):
        """Apache on address:port serving the shop at /, and at /NAME/ with the database
        NAME.sqlite for each name in extra_sites."""
        conf = self.root / "apache"
        if os.geteuid() == 0:
            for path in (self.pages, self.root):
                if not reachable_by_others(path):
                    raise RuntimeError(f"Apache's workers run as nobody and cannot reach {path}: "
                                       "every folder above it must be open to others (o+x)")
        (conf / "php").mkdir(parents=True, exist_ok=True)
        (conf / "php" / "php.ini").write_text(
            "".join(f"{name} = \"{value}\"\n" for name, value in self.php_settings().items()))
        modules = "/usr/lib/apache2/modules"
        user = "User nobody\nGroup nogroup\n" if os.geteuid() == 0 else ""
        env = "".join(f"SetEnv {name} \"{value}\"\n"
                      for name, value in self.shop_environment().items())
        sites = "".join(
            f"Alias /{name}/ \"{self.pages}/\"\n<Location /{name}/>\n" +
            "".join(f"  SetEnv {variable} \"{value}\"\n"
                    for variable, value in self.extra_site_environment(name).items()) +
            "</Location>\n"
            for name in extra_sites)
        (conf / "httpd.conf").write_text(f"""\
ServerRoot "{conf}"
ServerName {self.address}
Listen {self.address}:{port}
PidFile "{conf}/httpd.pid"
{user}ErrorLog "{conf}/error.log"
LogLevel warn
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule dir_module {modules}/mod_dir.so
LoadModule mime_module {modules}/mod_mime.so
LoadModule env_module {modules}/mod_env.so
LoadModule alias_module {modules}/mod_alias.so
TypesConfig /etc/mime.types
LogFormat "%h %t \\"%r\\" %>s %b %D" timed
CustomLog "{conf}/access.log" timed
DocumentRoot "{self.pages}"
DirectoryIndex index.php
<Directory />
  Require all denied
</Directory>
<Directory "{self.pages}">
  Require all granted
</Directory>
{self.apache_php(conf)}{env}{sites}""")
        subprocess.run(["apache2", "-f", str(conf / "httpd.conf"), "-k", "start"], check=True,
                       env=dict(os.environ, APACHE_RUN_DIR=str(conf),
                                APACHE_LOCK_DIR=str(conf)))
        wait_for(lambda: (conf / "httpd.pid").exists(), "Apache pid file")

    def extra_site_environment(self, name):
        """What the pages at /NAME/ are told besides the site's own settings."""
        return {"SHOP_DATABASE": self.data / (name + ".sqlite")}

    # Enough workers for the load test's twenty buyers at once.
    PREFORK_WORKERS = "StartServers 4\nMinSpareServers 2\nMaxSpareServers 8\nMaxRequestWorkers 32\n"

    def module_settings(self):
        """Lines of orvpay41.conf beyond the gateway addresses."""
        return ""

    def apache_php(self, conf):
        """The part of Apache's configuration that runs the pages: prefork workers with mod_php,
        reading conf/php/php.ini."""
        modules = "/usr/lib/apache2/modules"
        return f"""\
LoadModule mpm_prefork_module {modules}/mod_mpm_prefork.so
LoadModule php_module {modules}/libphp8.2.so
{self.PREFORK_WORKERS}PHPIniDir "{conf}/php"
<FilesMatch "\\.php$">
  SetHandler application/x-httpd-php
</FilesMatch>
"""

    def stop_apache(self):
        conf = self.root / "apache"
        pid_file = conf / "httpd.pid"
        if not pid_file.exists():
            return
        pid = int(pid_file.read_text())
        subprocess.run(["apache2", "-f", str(conf / "httpd.conf"), "-k", "stop"],
                       stderr=subprocess.DEVNULL)
        wait_for(lambda: not process_alive(pid), "Apache stop")

    # ---- PHP's built-in server -----------------------------------------------------------

    def start_php_server(self, port):
        command = ["php"]
        for name, value in self.php_settings().items():
            command += ["-d", f"{name}={value}"]
        command += ["-S", f"{self.address}:{port}", "-t", str(SHOP)]
        with open(self.root / "php-server.out", "wb") as out:
            server = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT,
                                      start_new_session=True,
                                      env=dict(os.environ, **self.shop_environment(),
                                               PHP_CLI_SERVER_WORKERS="4"))
        (self.root / "php-server.pid").write_text(str(server.pid))
        wait_for(lambda: b"started" in (self.root / "php-server.out").read_bytes()
                 or server.poll() is not None, "PHP server")
        if server.poll() is not None:
            raise RuntimeError("PHP's server did not start:\n" +
                               (self.root / "php-server.out").read_text(errors="replace"))

    # ---- ending --------------------------------------------------------------------------

    # The servers started as leaders of process groups of their own, by their pid files.
    SERVER_GROUPS = ("php-server.pid", "gateway.pid")

    def stop(self):
        self.stop_apache()
        # PHP's server forks workers that outlive their parent's end, so the whole group of
        # each server is ended.
        for name in self.SERVER_GROUPS:
            pid_file = self.root / name
            if pid_file.exists():
                group = int(pid_file.read_text())
                try:
                    os.killpg(group, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                wait_for(lambda: not group_alive(group), name)
                pid_file.unlink()


def reachable_by_others(path):
    return all(folder.stat().st_mode & 0o001 for folder in [path, *path.parents])


def process_alive(pid):
    return any(p == pid for p, _ in live_processes())


def group_alive(group):
    return any(g == group for _, g in live_processes())


def live_processes():
    """(pid, process group) of every process that is not a zombie; reaps our own children."""
    try:
        while os.waitpid(-1, os.WNOHANG)[0]:
            pass
    except ChildProcessError:
        pass
    for pid, fields in process_states():
        if fields[0] != "Z":
            yield pid, int(fields[2])


def process_states():
    """(pid, the fields of /proc/PID/stat after the command name) of every process: the
    state, then the parent, the process group, ... (proc(5))."""
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                yield int(entry.name), (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except (FileNotFoundError, ProcessLookupError):
                continue
