#!/usr/bin/env bash
# demo.sh [--address A] [--port P] [--serve] [--keep] [--no-logs]: installs what is missing,
# builds the payment module, its tools and the PHP extension, and runs the demo shop under PHP's
# built-in server with the test gateway behind it, all on loopback (scripts/shopdemo.py).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# Help, and a non-loopback address refused, before anything is installed, built or made.
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
  if [ "${args[i]}" = --help ] || [ "${args[i]}" = -h ]; then
    exec /usr/bin/python3 "$top/scripts/shopdemo.py" "$top/build/normal" --help
  fi
  if [ "${args[i]}" = --address ]; then
    address=${args[i + 1]:-}
    octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
    if ! [[ $address =~ ^127\.$octet\.$octet\.$octet$ ]]; then
      echo "demo.sh: --address must be a loopback address (127.0.0.0/8), not '$address'" >&2
      exit 2
    fi
  fi
done

"$top/scripts/install-packages.sh"
cmake -S "$top" -B "$top/build/normal" -G Ninja >/dev/null
cmake --build "$top/build/normal" --target orvpay41 comreg orvkeys testgateway php_com
exec /usr/bin/python3 "$top/scripts/shopdemo.py" "$top/build/normal" "$@"
