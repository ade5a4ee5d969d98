#!/usr/bin/env bash
# build.sh [VARIANT]: installs missing packages, configures and builds build/VARIANT (normal,
# the default, or asan): every module, tool, benchmark and test program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
variant=${1:-normal}
"$top/scripts/install-packages.sh"
flags=()
[ "$variant" = asan ] && flags+=(-DSANITIZE=ON)
cmake -S "$top" -B "$top/build/$variant" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$top/build/$variant"
