#!/usr/bin/env bash
# apache_deployment.sh start|stop ROOT BUILD ADDRESS PORT
#
# The README's "Your first payment page" done by the letter, with ROOT standing for the
# machine's root (ROOT/srv/pay for /srv/pay, ROOT/etc/com/registry.reg for the system store),
# nobody:nogroup for www-data when run by root, and a private Apache (apache2 -f, no system
# service touched) that serves the README's virtual host on ADDRESS:PORT under its host name
# pay.example. The test gateway serves the payments on ADDRESS.
#
# Beyond the README, for the deployment test: a merchant whose private key others may write
# (the module must refuse it), the SMS module registered, a copy of tests/tools/pages at
# /checks/, with the error log's path in ERROR_LOG, the pages again at /unguarded/ without the
# password on cancel.php (a site that forgot it), and the gateway's ledger in ROOT/ledger.jsonl.
# stop leaves ROOT for inspection.
set -euo pipefail
action=$1 root=$2 b=$3 address=$4 port=$5
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
pay=$root/srv/pay
conf=$root/apache

if [ "$action" = stop ]; then
  if [ -f "$conf/httpd.pid" ]; then
    apache2 -f "$conf/httpd.conf" -k stop
    while [ -f "$conf/httpd.pid" ]; do sleep 0.05; done
  fi
  if [ -f "$root/gateway.pid" ]; then
    kill "$(cat "$root/gateway.pid")" 2>/dev/null || true
    rm "$root/gateway.pid"
  fi
  exit 0
fi

if [ -L "$root" ]; then rm -rf "$(readlink "$root")" "$root"; else rm -rf "$root"; fi
mkdir -p "$(dirname "$root")"
# Apache's workers run as nobody and could not enter a site below a private folder (a checkout
# in a mktemp folder): the site goes where they can, linked here.
if [ "$(id -u)" = 0 ] && ! runuser -u nobody -- test -x "$(dirname "$root")"; then
  ln -s "$(mktemp -d)" "$root"
fi
mkdir -p "$root"
chmod 0755 "$root"
root=$(cd "$root" && pwd -P) pay=$root/srv/pay conf=$root/apache
if [ "$(id -u)" = 0 ]; then user=nobody group=nogroup; else user=$(id -un) group=$(id -gn); fi

# ---- the README's steps
mkdir -p "$pay/log" "$pay/www"
install -m 0644 "$b/orvpay41/liborvpay41.so" "$b/hosts/php/com.so" "$pay/"
install -m 0644 "$top"/examples/pages/*.php "$pay/www/"
"$b/tools/orvkeys/orvkeys" gateway "$pay"
"$b/tools/orvkeys/orvkeys" merchant "$pay" shopmall01 'merchant key phrase'
printf 'primary = %s\nfirst_backup = %s\nsecond_backup = %s\ntest = %s\n' \
  "$address" "$address" "$address" "$address" >"$pay/orvpay41.conf"
chgrp -R "$group" "$pay/key" "$pay/log"
chmod -R g+rX,go-w "$pay/key"
chmod 0770 "$pay/log"
htpasswd -bcB "$pay/merchants" merchant 'merchant password' 2>/dev/null
chgrp "$group" "$pay/merchants"
chmod 0640 "$pay/merchants"
mkdir -p "$root/etc/com"
COM_REGISTRY_FILE=$root/etc/com/registry.reg "$b/tools/comreg/comreg" "$pay/liborvpay41.so"

# ---- for the test alone
"$b/tools/orvkeys/orvkeys" merchant "$pay" leakykey01 'merchant key phrase' >/dev/null
chgrp -R "$group" "$pay/key/leakykey01"
chmod -R g+rX "$pay/key/leakykey01"
chmod g+w "$pay/key/leakykey01/mpriv.pem"
mkdir -p "$root/srv/sms"
cp "$b/textwellcom/libtextwellcom.so" "$root/srv/sms/"
COM_REGISTRY_FILE=$root/etc/com/registry.reg "$b/tools/comreg/comreg" \
  "$root/srv/sms/libtextwellcom.so" >/dev/null
cp -r "$here/pages" "$root/checks"
cp -r "$pay/www" "$root/unguarded"

"$b/tools/testgateway/testgateway" --payment "$pay" --ledger "$root/ledger.jsonl" "$address" >"$root/gateway.out" 2>&1 &
echo $! >"$root/gateway.pid"
for _ in $(seq 300); do
  grep -q '^test gateway on' "$root/gateway.out" && break
  kill -0 "$(cat "$root/gateway.pid")" 2>/dev/null || { cat "$root/gateway.out" >&2; exit 1; }
  sleep 0.1
done

# The README's PHP settings for Apache and its virtual host, in a configuration of our own.
mkdir -p "$conf/php"
printf 'extension=%s/com.so\ncom.registry_file=%s/etc/com/registry.reg\n' "$pay" "$root" \
  >"$conf/php/php.ini"
modules=/usr/lib/apache2/modules
cat >"$conf/httpd.conf" <<CONF
ServerRoot "$conf"
ServerName localhost
Listen $address:$port
PidFile "$conf/httpd.pid"
$( [ "$(id -u)" = 0 ] && printf 'User nobody\nGroup nogroup' )
ErrorLog "$conf/error.log"
LogLevel warn
LoadModule mpm_prefork_module $modules/mod_mpm_prefork.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule dir_module $modules/mod_dir.so
LoadModule mime_module $modules/mod_mime.so
LoadModule env_module $modules/mod_env.so
LoadModule alias_module $modules/mod_alias.so
LoadModule php_module $modules/libphp8.2.so
StartServers 2
TypesConfig /etc/mime.types
PHPIniDir "$conf/php"
<Directory />
  Require all denied
</Directory>
<FilesMatch "\.php$">
  SetHandler application/x-httpd-php
</FilesMatch>
<VirtualHost *:$port>
    ServerName pay.example
    DocumentRoot $pay/www
    <Directory $pay/www>
        Require all granted
        <Files cancel.php>
            AuthType Basic
            AuthName "merchant"
            AuthUserFile $pay/merchants
            Require valid-user
        </Files>
    </Directory>
    SetEnv PAY_MODULE $pay
    SetEnv PAY_MID shopmall01
    SetEnv PAY_PGID SHOPPG0001
    SetEnv PAY_KEYPHRASE "merchant key phrase"
    Alias /checks/ "$root/checks/"
    Alias /unguarded/ "$root/unguarded/"
    <Directory "$root/checks">
        Require all granted
    </Directory>
    <Directory "$root/unguarded">
        Require all granted
    </Directory>
    SetEnv ERROR_LOG "$conf/error.log"
</VirtualHost>
CONF
APACHE_RUN_DIR=$conf APACHE_LOCK_DIR=$conf apache2 -f "$conf/httpd.conf" -k start
for _ in $(seq 300); do
  [ -f "$conf/httpd.pid" ] && exit 0
  sleep 0.1
done
echo "Apache did not start: $(cat "$conf/error.log" 2>/dev/null)" >&2
exit 1
