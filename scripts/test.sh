#!/usr/bin/env bash
# Installs what is missing, fuzzes the parsers briefly, builds, and runs every test twice: a
# normal build and one under AddressSanitizer + UndefinedBehaviorSanitizer. Then the tests that
# use threads run once more under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/fuzz.sh"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for variant in normal asan; do
  echo "== $variant build"
  "$top/scripts/build.sh" "$variant"
  echo "== $variant tests"
  ctest --test-dir "$top/build/$variant" --output-on-failure -j2
done
# Tests that use threads say so in their names.
threaded='Concurren|Threads|Parallel'
echo "== tsan build"
"$top/scripts/build.sh" tsan
echo "== tsan tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/scripts/tsan.supp" \
  ctest --test-dir "$top/build/tsan" --output-on-failure -j2 --no-tests=error -R "$threaded"
