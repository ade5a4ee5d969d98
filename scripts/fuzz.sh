#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets of fuzz/ with clang into build/fuzz and runs
# each for SECONDS (default 5) under AddressSanitizer + UndefinedBehaviorSanitizer.
# fuzz/corpus/NAME holds the seeds and every input that ever crashed NAME_fuzzer; each run
# replays it before it fuzzes. A run writes only under build/fuzz: new corpus entries into
# build/fuzz/corpus/NAME (kept between runs), a crashing input into build/fuzz/failures/NAME.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
out="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$out" -G Ninja -DFUZZ=ON >/dev/null
cmake --build "$out" --target reply_fuzzer text_fuzzer
for name in reply text; do
  corpus="$top/fuzz/corpus/$name"
  work="$out/corpus/$name"
  failures="$out/failures/$name"
  mkdir -p "$work" "$failures"
  echo "== fuzzing $name for ${seconds}s"
  if ! "$out/fuzz/${name}_fuzzer" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$failures/" "$work" "$corpus" >"$out/$name.log" 2>&1; then
    tail -n 40 "$out/$name.log"
    echo "fuzzing $name found a failure; the input is in $failures." >&2
    echo "Once it is fixed, keep the input as a regression case: copy it into fuzz/corpus/$name/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$out/$name.log" || true
done
