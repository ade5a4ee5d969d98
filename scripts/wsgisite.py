"""The demo shop's site with the WSGI checkout (examples/wsgi/checkout.py) served by Apache with
mod_wsgi in daemon mode in place of the PHP pages, for the tests and the checkout benchmark.

The application and the Python host are copied into the site, where the daemon's user (nobody,
when run by root) can read them wherever the checkout lies.
"""

import json
import os
import pathlib
import shutil
import sys

import shopsite

DECLINED_PRICE = 9001  # the test gateway declines a payment of this amount


class WsgiSite(shopsite.Site):
    # The daemon's processes and threads; the benchmark asks for more.
    DAEMON = "processes=2 threads=8"

    def make(self):
        super().make()
        self.app = pathlib.Path(shutil.copytree(shopsite.TOP / "examples" / "wsgi",
                                                self.root / "wsgi"))
        shutil.copy(shopsite.SHOP / "style.css", self.root / "style.css")
        self.host = pathlib.Path(shutil.copytree(
            self.build / "hosts" / "python", self.root / "python",
            ignore=shutil.ignore_patterns("CMakeFiles", "*.cmake", "__pycache__")))
        sys.path[:0] = [str(self.host), str(self.app)]
        import checkout
        goods = {**checkout.CATALOG,
                 "decline": {"name": "거절 시험 상품", "price": DECLINED_PRICE,
                             "about": "이 금액의 결제는 시험 결제 서버가 거절합니다."}}
        (self.root / "catalog.json").write_text(json.dumps(goods, ensure_ascii=False))
        self.admins.write_text(checkout.make_admin_line(shopsite.ADMIN_NAME,
                                                        shopsite.ADMIN_PASSWORD) + "\n")

    def shop_environment(self):
        return {**super().shop_environment(), "SHOP_CATALOG": str(self.root / "catalog.json"),
                "SHOP_STYLESHEET": str(self.root / "style.css")}

    def apache_php(self, conf):
        modules = "/usr/lib/apache2/modules"
        return f"""\
LoadModule mpm_prefork_module {modules}/mod_mpm_prefork.so
LoadModule wsgi_module {modules}/mod_wsgi.so
{self.PREFORK_WORKERS}WSGISocketPrefix "{conf}/wsgi"
WSGIDaemonProcess checkout {self.DAEMON} python-path={self.app}:{self.host}
WSGIProcessGroup checkout
WSGIApplicationGroup %{{GLOBAL}}
WSGIScriptAlias / "{self.app}/checkout.py"
<Directory "{self.app}">
  Require all granted
</Directory>
"""

    def start_apache(self, port, extra_sites=()):
        # The daemon processes inherit Apache's environment: the store to create from.
        os.environ["COM_REGISTRY_FILE"] = str(self.registry)
        try:
            super().start_apache(port, extra_sites)
        finally:
            del os.environ["COM_REGISTRY_FILE"]
