#!/usr/bin/env bash
# The benchmark in one command: builds the tool and the benchmark programs in
# release mode, generates export folders of 50 and 200 MB on the disk, runs on
# each the tool, the floor, cat of all inputs (the read floor) and the awk
# baselines, alternating, each several times in a fresh working directory with
# warm caches, then reruns the tool and the floor over the summary files of
# their first run, checks that all of them write the same summary files,
# measures the tool on a deep chain of folders against find, prints one table,
# and runs the micro-benchmarks.
#
#   bash bench/run.sh
#
# One more corpus holds a single export of BENCH_SINGLE MB (1000; 0 skips it),
# run BENCH_SINGLE_RUNS times (3) by the tool, the floor and cat only: it
# shows the peak memory of one huge file. Another holds one file of
# BENCH_REJECTED MB (200; 0 skips it) of NUL bytes, one line without a
# header as a crash leaves it, which the tool rejects; run
# BENCH_REJECTED_RUNS times (3) by the tool and cat: the peak memory of a
# rejected line, and the size of the log that names it.
#
# Settings (environment): BENCH_RUNS (5), BENCH_SIZES ("50 200", in MB),
# BENCH_SEED (1), BENCH_TMPDIR (where the folders go; by default a new
# folder under the checkout's build/, on the disk; a tmpfs there is refused
# unless BENCH_TMPDIR names it, e.g. BENCH_TMPDIR=/dev/shm), BENCH_SETTLE
# (seconds to wait after the sync before each measured run, 0.5),
# BENCH_DEEP (levels of the deep chain, 16000; 0 skips it), BENCH_DEEP_RUNS
# (3), BENCH_DEEP_TIMEOUT (seconds a deep run may take, 300), BENCH_MICRO (1;
# 0 skips the micro-benchmarks), BENCH_TABLE (a file that receives a copy of
# the table).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${BENCH_RUNS:-5}"
sizes="${BENCH_SIZES:-50 200}"
seed="${BENCH_SEED:-1}"
single="${BENCH_SINGLE:-1000}"
single_runs="${BENCH_SINGLE_RUNS:-3}"
rejected="${BENCH_REJECTED:-200}"
rejected_runs="${BENCH_REJECTED_RUNS:-3}"
settle="${BENCH_SETTLE:-0.5}"
deep="${BENCH_DEEP:-16000}"
deep_runs="${BENCH_DEEP_RUNS:-3}"
deep_timeout="${BENCH_DEEP_TIMEOUT:-300}"

bash "$root/scripts/install-deps.sh" gawk mawk libbenchmark-dev
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)

bin="$root/build/bench"
measure="$bin/bench/measure"
# On the disk by default: that is where users' folders are, and where a
# summary run pays for creating, truncating and writing back its files.
parent="${BENCH_TMPDIR:-$root/build}"
mkdir -p "$parent"
fs_type="$(stat -f -c %T "$parent")"
if [ -z "${BENCH_TMPDIR:-}" ] && { [ "$fs_type" = tmpfs ] || [ "$fs_type" = ramfs ]; }; then
  echo "$parent is on $fs_type, not on a disk; set BENCH_TMPDIR to a folder on the disk" \
    "(or BENCH_TMPDIR=$parent to measure in memory anyway)" >&2
  exit 1
fi
work="$(mktemp -d "$parent/qel-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT # rm -rf of coreutils 9 also takes the deep chain apart
echo "folders in $work ($fs_type)" >&2
results="$work/results.tsv"
: >"$results"

awk_list='find . -type f -name "*.txt" ! -name "Zusammenfassung*"'
programs=(tool floor cat gawk mawk)
rerun_programs=(tool floor)
if command -v mlr >/dev/null; then
  echo "note: Miller is installed, but its split writes other names and line ends; not compared" >&2
fi

# Right after a run the disk is still busy writing back its summary files;
# each measured run starts after that write-back, on a quiet disk.
quiet_disk() {
  sync
  sleep "$settle"
}

argv_of() { # program -> the global argv
  case "$1" in
    tool) argv=("$bin/qel_converter_sage") ;;
    floor) argv=("$bin/bench/summary_floor") ;;
    cat) argv=(sh -c 'find . -type f -name "*.txt" -exec cat {} + >/dev/null') ;;
    gawk | mawk) argv=(sh -c "$awk_list | LC_ALL=C $1 -f \"\$0\"" "$root/bench/awk/summarize.awk") ;;
    find) argv=(sh -c "find . -name '*.txt' | wc -l") ;;
  esac
}

# program corpus kind(first|rerun) -> "wall user sys peak_rss_kib status"
run_once() {
  local program="$1" corpus="$2" kind="$3" dir="$work/run"
  rm -rf "$dir"
  cp -al "$corpus" "$dir" # hard links: cheap, and every run starts clean
  if [ "$kind" = rerun ]; then
    # Last month's summaries and log, as files of their own (not links to
    # another run's inodes, not reflinks), written back to the disk.
    find "$work/saved-$program" -mindepth 1 -maxdepth 1 \
      -exec cp --reflink=never -p -t "$dir" {} +
  fi
  local -a argv
  argv_of "$program"
  quiet_disk
  # The tool logs a line per file and group; like a user, send that to /dev/null.
  "$measure" "$dir" /dev/null "${argv[@]}"
}

manifest() { # dir -> sorted checksums of the summary files
  (cd "$1" && find . -maxdepth 1 -name 'Zusammenfassung_*' -print0 | sort -z | xargs -0 -r sha256sum)
}

record() { # size input_bytes program run wall user sys rss layout kind status extra
  local IFS=$'\t'
  echo "$*" >>"$results"
}

# size_mb layout(tree|one) kind(first|rerun) runs programs...
measure_runs() {
  local size="$1" layout="$2" kind="$3" count="$4" corpus="$work/corpus"
  shift 4
  for run in $(seq 1 "$count"); do
    for program in "$@"; do
      read -r wall user sys rss status < <(run_once "$program" "$corpus" "$kind")
      if [ "$status" != 0 ]; then
        echo "$program failed with status $status on $size MB ($layout, $kind)" >&2
        exit 1
      fi
      if [ "$run" = 1 ] && [ "$program" != cat ]; then
        manifest "$work/run" >"$work/manifest-$program-$kind"
        if [ "$kind" = first ]; then
          # Kept for the reruns: this program's own summaries and log.
          rm -rf "$work/saved-$program"
          mkdir "$work/saved-$program"
          find "$work/run" -maxdepth 1 -type f \( -name 'Zusammenfassung_*' -o -name log.txt \) \
            -exec mv -t "$work/saved-$program" {} +
        fi
      fi
      record "$size" "$input_bytes" "$program" "$run" "$wall" "$user" "$sys" "$rss" "$layout" \
        "$kind" "$status" -
      echo "  $size MB ($layout, $kind) run $run $program: ${wall}s" >&2
    done
  done
  rm -rf "$work/run"
}

compare_manifests() { # label kind programs...
  local label="$1" kind="$2" checked=()
  shift 2
  for program in "$@"; do
    if [ "$program" = cat ]; then continue; fi
    if ! cmp -s "$work/manifest-floor-first" "$work/manifest-$program-$kind"; then
      echo "MISMATCH: $program's summary files ($kind) differ from the floor's first run on $label" >&2
      exit 1
    fi
    checked+=("$program")
  done
  echo "  $label: the summary files of ${checked[*]} ($kind) are byte-identical to the" \
    "floor's first run ($(wc -l <"$work/manifest-floor-first") files)" >&2
}

measure_corpus() { # size_mb layout(tree|one) runs rerun(0|1) programs...
  local size="$1" layout="$2" count="$3" rerun="$4" corpus="$work/corpus"
  shift 4
  local -a files=()
  if [ "$layout" = one ]; then files=(1); fi
  echo "generating $size MB ($layout) ..." >&2
  "$bin/bench/generate_corpus" "$size" "$seed" "$corpus" "${files[@]}" >&2
  input_bytes=$(find "$corpus" -type f -name '*.txt' -printf '%s\n' | awk '{s += $1} END {print s}')
  sync
  find "$corpus" -type f -exec cat {} + >/dev/null # warm the page cache
  measure_runs "$size" "$layout" first "$count" "$@"
  compare_manifests "$size MB ($layout)" first "$@"
  if [ "$rerun" = 1 ]; then
    measure_runs "$size" "$layout" rerun "$count" "${rerun_programs[@]}"
    compare_manifests "$size MB ($layout)" rerun "${rerun_programs[@]}"
  fi
  rm -rf "$corpus" "$work"/manifest-* "$work"/saved-*
}

# One file of `size` MB of NUL bytes: valid UTF-8, one line, no header. The
# tool skips it, writes no summary and names the line in a log line of its
# own; the log's size is recorded with each of its runs.
measure_rejected() { # size_mb runs
  local size="$1" count="$2" corpus="$work/corpus"
  echo "generating one line of $size MB without a header ..." >&2
  mkdir -p "$corpus"
  head -c "$((size * 1000000))" /dev/zero >"$corpus/crash.txt"
  local input_bytes=$((size * 1000000))
  sync
  cat "$corpus/crash.txt" >/dev/null # warm the page cache
  for run in $(seq 1 "$count"); do
    for program in tool cat; do
      local wall user sys rss status extra=-
      read -r wall user sys rss status < <(run_once "$program" "$corpus" first)
      if [ "$status" != 0 ]; then
        echo "$program failed with status $status on the rejected line of $size MB" >&2
        exit 1
      fi
      if [ "$program" = tool ]; then
        if [ -n "$(find "$work/run" -maxdepth 1 -name 'Zusammenfassung_*')" ]; then
          echo "the tool wrote a summary for the rejected line of $size MB" >&2
          exit 1
        fi
        extra="$(stat -c %s "$work/run/log.txt")"
      fi
      record "$size" "$input_bytes" "$program" "$run" "$wall" "$user" "$sys" "$rss" rejected \
        first "$status" "$extra"
      echo "  rejected line of $size MB run $run $program: ${wall}s, $((rss / 1024)) MiB" >&2
    done
  done
  rm -rf "$corpus" "$work/run"
}

# The deep chain is built once and only read: between runs the tool's
# summaries and log go from its top folder, nothing else changes. The tool may
# fail here (status, timeout, memory): that is recorded and reported as a
# missed target, the benchmark goes on.
measure_deep() {
  local levels="$1" count="$2" tree="$work/deep"
  echo "generating the deep chain of $levels folders ..." >&2
  "$bin/bench/deep_tree" "$levels" 4 "$tree" >&2
  local input_bytes
  input_bytes=$(find "$tree" -type f -name '*.txt' -printf '%s\n' | awk '{s += $1} END {print s}')
  # Just written, so its files are in the page cache; cat could not open them
  # by their paths, which are longer than PATH_MAX.
  for run in $(seq 1 "$count"); do
    for program in tool find; do
      find "$tree" -maxdepth 1 -type f \( -name 'Zusammenfassung_*' -o -name log.txt \) -delete
      local -a argv
      argv_of "$program"
      local out=/dev/null
      if [ "$program" = find ]; then out="$work/find-count"; fi
      quiet_disk
      local wall user sys rss status extra
      read -r wall user sys rss status < <("$measure" "$tree" "$out" \
        timeout -k 10 "$deep_timeout" "${argv[@]}")
      if [ "$program" = find ]; then
        extra="$(tr -d ' \n' <"$work/find-count")"
      else # the lines in its summaries: each level's one line, or fewer
        extra="$(find "$tree" -maxdepth 1 -type f -name 'Zusammenfassung_*' -exec cat {} + |
          wc -l)"
      fi
      record "$levels" "$input_bytes" "$program" "$run" "$wall" "$user" "$sys" "$rss" deep \
        first "$status" "$extra"
      echo "  deep chain of $levels run $run $program: ${wall}s, $((rss / 1024)) MiB," \
        "status $status, $extra lines" >&2
    done
  done
  rm -rf "$tree"
}

for size in $sizes; do
  measure_corpus "$size" tree "$runs" 1 "${programs[@]}"
done
if [ "$single" != 0 ]; then
  measure_corpus "$single" one "$single_runs" 0 tool floor cat
fi
if [ "$rejected" != 0 ]; then
  measure_rejected "$rejected" "$rejected_runs"
fi
if [ "$deep" != 0 ]; then
  measure_deep "$deep" "$deep_runs"
fi

table="$(gawk -v fs_type="$fs_type" -f "$root/bench/report.awk" "$results")"
echo "$table"
if [ -n "${BENCH_TABLE:-}" ]; then echo "$table" >"$BENCH_TABLE"; fi

if [ "${BENCH_MICRO:-1}" = 1 ]; then
  "$bin/bench/converter_micro" --benchmark_min_time=0.2
fi
