#!/usr/bin/env bash
# run.sh [RUNNER OPTION...]: runs the .phpt tests of the PHP extension with PHP's own runner
# (given the options, e.g. -m for valgrind), against the components as a merchant's site
# installs them: each registered into a registry store of this
# run, the payment module copied beside the keys of a merchant with the test gateway serving
# payments on $PHPT_GATEWAY_ADDRESS. CTest passes the paths of what it built in the
# environment (see CMakeLists.txt); the SMS test database must be running.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/phpt.XXXXXX")
gateway_pid=""
cleanup() {
  if [ -n "$gateway_pid" ]; then
    kill "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

pay="$work/pay"
mkdir -p "$pay/log"
cp "$PHPT_ORVPAY41" "$pay/"
"$PHPT_ORVKEYS" gateway "$pay"
"$PHPT_ORVKEYS" merchant "$pay" phpshop001 "php key phrase"
for name in primary first_backup second_backup test; do
  echo "$name = $PHPT_GATEWAY_ADDRESS"
done >"$pay/orvpay41.conf"

export COM_REGISTRY_FILE="$work/registry.reg"
for module in "$pay/$(basename "$PHPT_ORVPAY41")" "$PHPT_QELOENC" "$PHPT_TEXTWELLCOM" "$PHPT_PROBE"; do
  "$PHPT_COMREG" "$module" >/dev/null
done

"$PHPT_TESTGATEWAY" --payment "$pay" "$PHPT_GATEWAY_ADDRESS" >"$work/gateway.log" 2>&1 &
gateway_pid=$!
for _ in $(seq 300); do
  grep -q '^test gateway on' "$work/gateway.log" && break
  kill -0 "$gateway_pid" 2>/dev/null || { cat "$work/gateway.log" >&2; exit 1; }
  sleep 0.1
done
grep -q '^test gateway on' "$work/gateway.log" || { echo "the test gateway did not start" >&2; exit 1; }

# What the tests read: the module directory and the gateway's log of exchanges.
export PHPT_PAY_DIR="$pay" PHPT_GATEWAY_LOG="$work/gateway.log"
export PHPT_SMS_DATABASE_DIR="${TMPDIR:-/tmp}/sms-test-database.2433"
# The runner's own temporary files stay in this run's directory.
export TEST_PHP_EXECUTABLE="$PHPT_PHP" TMPDIR="$work"
# The runner writes its files beside each test: it runs copies, in this run's directory.
mkdir "$work/phpt"
cp "$here"/*.phpt "$here"/*.inc "$work/phpt/"
cd "$work"
"$PHPT_PHP" "$PHPT_RUN_TESTS" -q --no-color --show-diff "$@" -p "$PHPT_PHP" \
  -d "extension=$PHPT_EXTENSION" -d "com.registry_file=$COM_REGISTRY_FILE" "$work/phpt"
