#!/usr/bin/env bash
# checkout.sh [--seconds S] [--buyers N,...] [--keep]: the checkout benchmark. Installs what is
# missing (the test packages, wrk, php8.2-fpm), builds what it runs into build/normal and runs
# bench/checkout_bench.py, which stops every server it started however it ends. It listens on
# 127.0.171.1 to 127.0.174.1; run it while no test runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh" wrk php8.2-fpm
cmake -S "$top" -B "$top/build/normal" -G Ninja >/dev/null
cmake --build "$top/build/normal" --target orvpay41 comreg orvkeys testgateway php_com python_comhost checkout_bench
exec /usr/bin/python3 "$top/bench/checkout_bench.py" "$top/build/normal" "$@"
