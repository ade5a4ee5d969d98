#!/usr/bin/env bash
# farm_checkout.sh [--seconds S] [--buyers N,...] [--keep]: checkouts through the farm's
# balancer beside one server (bench/farm_checkout.py). Installs what is missing, builds what it
# runs into build/normal. It listens on 127.0.174.1 and 127.0.185.x; run it while no test runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh" wrk
cmake -S "$top" -B "$top/build/normal" -G Ninja >/dev/null
cmake --build "$top/build/normal" --target orvpay41 comreg orvkeys testgateway pendingcancel php_com
exec /usr/bin/python3 "$top/bench/farm_checkout.py" "$top/build/normal" "$@"
