#!/usr/bin/env bash
# farm.sh start|stop|status|kill K|restart K|cron K: the demo shop on three servers behind
# HAProxy, with one PostgreSQL order database and the test gateway, all on 127.0.180.x
# (scripts/farm.py). "start" installs what is missing and builds what the farm runs into
# build/normal unless --build names a build; the farm lives in build/farm unless --root says.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")
given_build=no
given_root=no
for word in "${args[@]}"; do
  case "$word" in
    --build) given_build=yes ;;
    --root) given_root=yes ;;
  esac
done
[ $given_root = yes ] || args=(--root "$top/build/farm" "${args[@]}")
if [ $given_build = no ] && [[ " ${args[*]} " == *" start "* ]]; then
  "$top/scripts/install-packages.sh"
  cmake -S "$top" -B "$top/build/normal" -G Ninja >/dev/null
  cmake --build "$top/build/normal" --target orvpay41 comreg orvkeys testgateway pendingcancel php_com
  args=(--build "$top/build/normal" "${args[@]}")
fi
exec /usr/bin/python3 "$top/scripts/farm.py" "${args[@]}"
