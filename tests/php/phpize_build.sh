#!/usr/bin/env bash
# phpize_build.sh: builds the extension as PHP's own extensions are built (phpize, configure,
# make with hosts/php/config.m4) from a copy of the checkout's hosts/php and platform, checks
# that it exports what the CMake build's does, and runs the .phpt suite against it (run.sh,
# with the environment CTest gives it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/phpize.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/hosts"
cp -r "$top/hosts/php" "$work/hosts/php"
cp -r "$top/platform" "$work/platform"
cd "$work/hosts/php"
{ phpize && ./configure && make -j2; } >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

exports() { nm -D --defined-only "$1" | awk '{ print $3 }' | sort; }
if [ "$(exports modules/com.so)" != "$(exports "$PHPT_EXTENSION")" ]; then
  echo "the phpize build exports other symbols than the CMake build:" >&2
  diff <(exports "$PHPT_EXTENSION") <(exports modules/com.so) >&2 || true
  exit 1
fi
PHPT_EXTENSION="$work/hosts/php/modules/com.so" "$here/run.sh"
