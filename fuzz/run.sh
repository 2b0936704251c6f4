#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, AddressSanitizer, UBSan) and
# runs each one for a bounded time, all at once, starting from the seed
# corpus in fuzz/corpus/<target>. Prints the executions each one reached and
# fails if any target found a failing input (kept in build/fuzz/artifacts).
#
#   bash fuzz/run.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(lines header parse_contents utf8_lossy debug_quoted)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

out=build/fuzz/runs
rm -rf "$out"
mkdir -p "$out" build/fuzz/artifacts
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus, never into the committed seeds.
  mkdir -p "$out/$t.corpus"
  build/fuzz/fuzz/fuzz_"$t" "$out/$t.corpus" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$t-" \
    >"$out/$t.log" 2>&1 &
  echo "$!" >"$out/$t.pid"
done

failed=0
for t in "${targets[@]}"; do
  status=0
  wait "$(cat "$out/$t.pid")" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz_$t: ${runs:-?} executions, no failure"
  else
    failed=1
    echo "fuzz_$t: FAILED (exit status $status) after ${runs:-?} executions; log follows" >&2
    tail -n 60 "$out/$t.log" >&2
  fi
done
exit "$failed"
