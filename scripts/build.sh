#!/usr/bin/env bash
# build.sh [VARIANT]: installs missing packages, configures and builds build/VARIANT (normal,
# the default, or asan): every module, tool, benchmark and test program. The tsan variant builds
# only the test programs that hold the tests that use threads.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
variant=${1:-normal}
"$top/scripts/install-packages.sh"
flags=()
targets=()
[ "$variant" = asan ] && flags+=(-DSANITIZE=ON)
if [ "$variant" = tsan ]; then
  flags+=(-DSANITIZE_THREAD=ON)
  targets+=(--target orvpay41_tests orvpay41_object_tests)
fi
cmake -S "$top" -B "$top/build/$variant" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$top/build/$variant" "${targets[@]}"
