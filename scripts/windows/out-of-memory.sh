#!/usr/bin/env bash
# The exe under wine when memory runs out, as a small office PC's commit
# limit makes it: with the memory the process may commit limited (wine's
# commits count against RLIMIT_DATA), an export larger than what is left is
# skipped with the out-of-memory warning, and the run goes on, writes the
# other summaries and ends with status 0. The limit is set from what the exe
# needs here: the least power of two (in kB) under which it converts the
# small exports alone, at most twice what they need, plus 64 MB; the big
# export, a file of holes, is three times that limit.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/lib.sh
need_windows_build
start_wine

margin_kb=$((64 * 1024))
small=$SCRATCH/small
mkdir "$small"
printf '1001;3;2024;a\n' >"$small/a.txt"
printf '1002;3;2024;b\n' >"$small/b.txt"

# Whether the exe, run in `folder` with at most `limit_kb` to commit, ends
# within `seconds` with status 0 and both small exports' summaries written
# whole; its standard streams go to `folder`.out and `folder`.err.
converts_small() {  # limit_kb folder seconds
  (cd "$2" && rm -f log.txt Zusammenfassung_* &&
    timeout "$3" prlimit --data=$(($1 * 1024)) wine "$WINDOWS_EXE" >"$2.out" 2>"$2.err") &&
    [ "$(cat "$2/Zusammenfassung_1001_3_2024.txt" 2>/dev/null)" = $'1001;3;2024;a\r' ] &&
    [ "$(cat "$2/Zusammenfassung_1002_3_2024.txt" 2>/dev/null)" = $'1002;3;2024;b\r' ]
}

# Halved until the small exports no longer convert. Wine itself may spin
# under a limit just below what it needs: a probe gets 20 s where a run takes
# well under one.
limit=$((2 * 1024 * 1024))
if ! converts_small "$limit" "$small" 120; then
  echo "the exe does not convert two small exports within $limit kB" >&2
  exit 1
fi
while [ "$limit" -gt 1024 ] && converts_small $((limit / 2)) "$small" 20; do
  limit=$((limit / 2))
done
limit=$((limit + margin_kb))

big=$SCRATCH/big
mkdir "$big"
cp "$small/a.txt" "$small/b.txt" "$big/"
truncate -s $((3 * limit))K "$big/big.txt"
warning='    Error while reading file, skipping it: Error { kind: OutOfMemory, message: "not enough memory to read the file" }'
if ! converts_small "$limit" "$big" 120 || [ -s "$big.err" ] ||
  [ "$(cut -c21- "$big.out" | grep -cxF "$warning" || true)" != 2 ] ||
  [ "$(cut -c21- "$big.out" | grep -cx '    Wrote 1 entries' || true)" != 2 ]; then
  printf 'a big export beside small ones under %s kB:\n' "$limit" >&2
  cat "$big.out" "$big.err" >&2
  exit 1
fi
