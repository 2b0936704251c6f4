#!/usr/bin/env bash
# Runs the whole test binary (unit and end-to-end tests) under wine; its
# arguments go to the test binary. Needs the build of scripts/windows/build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/lib.sh
need_windows_build
start_wine

# One wine process for the whole suite: starting wine per test would cost
# far more than the tests themselves. The suite needs well under a minute;
# the limit keeps a hang from stalling CI, and then the test that hung is
# named. So the whole output goes to a file, and the console shows it as it
# comes without the lines of tests that pass (what --gtest_brief would
# leave, which would also hide the test that hangs).
# wine takes the Windows time zone from its own TZ: Central European time, as
# the tool's users have it. The tests then set TZ for the C runtime to values
# it misreads and check that the log still shows Windows' local time.
LIMIT=600
output=$SCRATCH/suite.txt
: >"$output"
TZ=Europe/Berlin timeout --kill-after=10 "$LIMIT" wine "$WINDOWS_TESTS" "$@" >"$output" 2>&1 &
suite=$!
# The lines end in CR LF, as the C runtime of Windows writes them.
passing=$'^\\[ +(RUN|OK) +\\] |^\\[-{10}\\] |^\\[  SKIPPED \\] .* \\([0-9]+ ms\\)\r?$|^\r?$'
tail -n +1 -s 0.2 -f --pid="$suite" "$output" | grep --line-buffered -Ev "$passing" || true
status=0
wait "$suite" || status=$?

# timeout's status: 124 after its TERM, 137 after its KILL.
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  # The last test that began and has not ended: `[ RUN      ] Suite.Name`,
  # ended by `[       OK ] Suite.Name (5 ms)` (FAILED, SKIPPED; a
  # parameter's test by `Suite.Name/0, where GetParam() = ...`).
  running=$(awk '{ sub(/\r$/, "") }
                 $2 == "RUN" { name = $4 }
                 $2 ~ /^(OK|FAILED|SKIPPED)$/ { ended = $4; sub(/,$/, "", ended)
                                                 if (ended == name) name = "" }
                 END { print name }' "$output")
  if [ -z "$running" ]; then
    echo "the Windows suite did not end within $LIMIT s, after its last test" >&2
  else
    echo "the Windows suite did not end within $LIMIT s: $running hung; its output:" >&2
    awk -v name="$running" '{ sub(/\r$/, "") } $2 == "RUN" && $4 == name { shown = 1 } shown' \
      "$output" >&2
  fi
  exit 1
fi
exit "$status"
