#!/usr/bin/env bash
# A double-clicked exe has a console of its own, with the console as its
# input. Under a terminal wine gives it one (a new console from
# CREATE_NEW_CONSOLE has no input without a display), so the exe is started
# there: a failed run shows the report, then the prompt, and waits for
# Enter, keeping its exit status; a successful run ends at once, and so does
# a failed one whose standard error stream goes to a file, where the prompt
# would not be seen. The timeout only guards against a hang. Needs the build
# of scripts/windows/build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/lib.sh
need_windows_build
start_wine

console_run() {  # folder [redirection]; prints the console transcript, returns the exit status
  local transcript="" line status pid output input
  coproc CONSOLE { cd "$1" && exec timeout 120 script -qefc "wine '$WINDOWS_EXE' ${2:-}" /dev/null; }
  # Bash unsets these when the coprocess ends.
  pid=$CONSOLE_PID
  exec {output}<&"${CONSOLE[0]}" {input}>&"${CONSOLE[1]}"
  while IFS= read -r line <&"$output"; do
    transcript+="$line"$'\n'
    # Wine's terminal console drops keys that come before the read starts,
    # so Enter is pressed until the exe has ended.
    if [[ $line == *"Press Enter to close this window."* ]]; then
      (while kill -0 "$pid" 2>/dev/null && printf '\r' >&"$input"; do sleep 0.2; done) 2>/dev/null &
    fi
  done
  wait "$pid" && status=0 || status=$?
  exec {output}<&- {input}>&-
  printf '%s' "$transcript" | sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g'
  return "$status"
}

work=$SCRATCH
mkdir -p "$work/fail/Zusammenfassung_1001_3_2024.txt" "$work/ok"
printf '1001;3;2024;a\n' | tee "$work/fail/export.txt" >"$work/ok/export.txt"

# The console up to the prompt ends with the report, then the prompt (empty
# lines left out; keys pressed after the end echo behind it).
expected_end=$'Error: IoError occurred\nCaused by:\n    Access denied. (os error 5)\nPress Enter to close this window.'
failed_status=0
failed=$(console_run "$work/fail") || failed_status=$?
if [ "$failed_status" != 1 ] ||
  [ "$(printf '%s\n' "$failed" | sed '/^Press Enter/q' | grep -v '^$' | tail -n 4)" != "$expected_end" ]; then
  printf 'a failed run in its own console: status %s, console:\n%s\n' "$failed_status" "$failed" >&2
  exit 1
fi

# Enter is pressed only once the prompt shows on the console: with the
# standard error stream in a file, a run that waited would hang until the
# timeout.
redirected_status=0
redirected=$(console_run "$work/fail" "2>'$work/errors'") || redirected_status=$?
expected_errors=$'Error: IoError occurred\n\nCaused by:\n    Access denied. (os error 5)'
if [ "$redirected_status" != 1 ] || [[ $redirected == *"Press Enter"* ]] ||
  [[ $redirected != *"File already exists, overwriting it"* ]] ||
  [ "$(tr -d '\r' <"$work/errors")" != "$expected_errors" ]; then
  printf 'a failed run in its own console, standard error in a file: status %s, console:\n%s\nfile:\n%s\n' \
    "$redirected_status" "$redirected" "$(cat "$work/errors")" >&2
  exit 1
fi

ok_status=0
ok=$(console_run "$work/ok") || ok_status=$?
if [ "$ok_status" != 0 ] || [[ $ok == *"Press Enter"* ]] || [[ $ok != *"Wrote 1 entries"* ]]; then
  printf 'a successful run in its own console: status %s, console:\n%s\n' "$ok_status" "$ok" >&2
  exit 1
fi
