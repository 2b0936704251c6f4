#!/usr/bin/env bash
# The benchmark in one command: builds the tool and the benchmark programs in
# release mode, generates export folders of 50 and 200 MB, runs on each the
# tool, the floor, cat of all inputs (the read floor) and the awk baselines,
# alternating, each several times in a fresh working directory with warm
# caches, checks that all of them write the same summary files, prints one
# table, and runs the micro-benchmarks.
#
#   bash bench/run.sh
#
# One more corpus holds a single export of BENCH_SINGLE MB (1000; 0 skips it),
# run BENCH_SINGLE_RUNS times (3) by the tool, the floor and cat only: it
# shows the peak memory of one huge file.
#
# Settings (environment): BENCH_RUNS (5), BENCH_SIZES ("50 200", in MB),
# BENCH_SEED (1), BENCH_TMPDIR (where the folders go; default /dev/shm when
# it exists, so that the disk's write-back of one run's summary files does
# not land in the next run's time; BENCH_TMPDIR=/tmp measures on disk),
# BENCH_MICRO (1; 0 skips the micro-benchmarks), BENCH_TABLE (a file that
# receives a copy of the table).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${BENCH_RUNS:-5}"
sizes="${BENCH_SIZES:-50 200}"
seed="${BENCH_SEED:-1}"
single="${BENCH_SINGLE:-1000}"
single_runs="${BENCH_SINGLE_RUNS:-3}"

bash "$root/scripts/install-deps.sh" gawk mawk libbenchmark-dev
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)

bin="$root/build/bench"
measure="$bin/bench/measure"
default_tmp="${TMPDIR:-/tmp}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then default_tmp=/dev/shm; fi
work="$(mktemp -d "${BENCH_TMPDIR:-$default_tmp}/qel-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
results="$work/results.tsv"
: >"$results"

awk_list='find . -type f -name "*.txt" ! -name "Zusammenfassung*"'
programs=(tool floor cat gawk mawk)
if command -v mlr >/dev/null; then
  echo "note: Miller is installed, but its split writes other names and line ends; not compared" >&2
fi

run_once() { # program corpus -> "wall user sys peak_rss_kib status"
  local program="$1" corpus="$2" dir="$work/run"
  rm -rf "$dir"
  cp -al "$corpus" "$dir" # hard links: cheap, and every run starts clean
  local -a argv
  case "$program" in
    tool) argv=("$bin/qel_converter_sage") ;;
    floor) argv=("$bin/bench/summary_floor") ;;
    cat) argv=(sh -c 'find . -type f -name "*.txt" -exec cat {} + >/dev/null') ;;
    gawk | mawk) argv=(sh -c "$awk_list | LC_ALL=C $program -f \"\$0\"" "$root/bench/awk/summarize.awk") ;;
  esac
  # The tool logs a line per file and group; like a user, send that to /dev/null.
  "$measure" "$dir" /dev/null "${argv[@]}"
}

manifest() { # dir -> sorted checksums of the summary files
  (cd "$1" && find . -maxdepth 1 -name 'Zusammenfassung_*' -print0 | sort -z | xargs -0 -r sha256sum)
}

measure_corpus() { # size_mb layout(tree|one) runs programs...
  local size="$1" layout="$2" count="$3" corpus="$work/corpus"
  shift 3
  local -a files=()
  if [ "$layout" = one ]; then files=(1); fi
  echo "generating $size MB ($layout) ..." >&2
  "$bin/bench/generate_corpus" "$size" "$seed" "$corpus" "${files[@]}" >&2
  input_bytes=$(find "$corpus" -type f -name '*.txt' -printf '%s\n' | awk '{s += $1} END {print s}')
  find "$corpus" -type f -exec cat {} + >/dev/null # warm the page cache
  for run in $(seq 1 "$count"); do
    for program in "$@"; do
      read -r wall user sys rss status < <(run_once "$program" "$corpus")
      if [ "$status" != 0 ]; then
        echo "$program failed with status $status on $size MB ($layout)" >&2
        exit 1
      fi
      if [ "$run" = 1 ] && [ "$program" != cat ]; then
        manifest "$work/run" >"$work/manifest-$program"
      fi
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$input_bytes" "$program" "$run" \
        "$wall" "$user" "$sys" "$rss" "$layout" >>"$results"
      echo "  $size MB ($layout) run $run $program: ${wall}s" >&2
    done
  done
  rm -rf "$work/run"
  local others=()
  for program in "$@"; do
    if [ "$program" != floor ] && [ "$program" != cat ]; then others+=("$program"); fi
  done
  for program in "${others[@]}"; do
    if ! cmp -s "$work/manifest-floor" "$work/manifest-$program"; then
      echo "MISMATCH: $program's summary files differ from the floor's on $size MB ($layout)" >&2
      exit 1
    fi
  done
  echo "  $size MB ($layout): the summary files of ${others[*]} are byte-identical to the floor's" \
    "($(wc -l <"$work/manifest-floor") files)" >&2
  rm -rf "$corpus" "$work"/manifest-*
}

for size in $sizes; do
  measure_corpus "$size" tree "$runs" "${programs[@]}"
done
if [ "$single" != 0 ]; then
  measure_corpus "$single" one "$single_runs" tool floor cat
fi

table="$(gawk -f "$root/bench/report.awk" "$results")"
echo "$table"
if [ -n "${BENCH_TABLE:-}" ]; then echo "$table" >"$BENCH_TABLE"; fi

if [ "${BENCH_MICRO:-1}" = 1 ]; then
  "$bin/bench/converter_micro" --benchmark_min_time=0.2
fi
