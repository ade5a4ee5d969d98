#!/usr/bin/env bash
# killtest.sh [KILLS [SEED]]: kills paying pages at random moments (10,000 kills unless told)
# and checks after each round of recovery that gateway, journal and shop agree; prints the seed,
# the figures per phase of the kill and the violations (exit 1 when there is one). Uses the
# normal build (scripts/build.sh) and the loopback address 127.0.162.1; leaves its folder in
# build/killtest for inspection.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
args=(--kills "${1:-10000}" --address 127.0.162.1)
[ $# -ge 2 ] && args+=(--seed "$2")
exec /usr/bin/python3 "$top/tests/crash/kill_test.py" "$top/build/normal" "$top/build/killtest" "${args[@]}"
