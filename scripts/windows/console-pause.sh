#!/usr/bin/env bash
# A double-clicked exe has a console of its own, with the console as its
# input. Under a terminal wine gives it one (a new console from
# CREATE_NEW_CONSOLE has no input without a display), so the exe is started
# there: a failed run shows the report, then the prompt, and waits for
# Enter, keeping its exit status; a run that skipped an export or a folder
# lists them, says how many summaries it wrote and waits too, with status 0;
# a failed run that also skipped something shows the report, then the list,
# and waits once. A successful run that skipped nothing ends at once, and so
# does any run whose standard error stream goes to a file, where the prompt
# would not be seen. The timeout only guards against a hang. Needs the build
# of scripts/windows/build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/lib.sh
need_windows_build
start_wine

console_run() {  # folder [redirection [prefix]]; prints the console transcript, returns the exit status
  local transcript="" line status pid output input
  coproc CONSOLE { cd "$1" && exec timeout 120 script -qefc "${3:-} wine '$WINDOWS_EXE' ${2:-}" /dev/null; }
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
if [ "$ok_status" != 0 ] || [[ $ok == *"Press Enter"* ]] || [[ $ok == *"Skipped"* ]] ||
  [[ $ok != *"Wrote 1 entries"* ]]; then
  printf 'a successful run in its own console: status %s, console:\n%s\n' "$ok_status" "$ok" >&2
  exit 1
fi

# The console from the failure report or the list up to the prompt, empty
# lines left out: what a clerk reads below the log lines before pressing
# Enter. (The terminal wraps the log's longer lines at 80 columns.)
after_log() {  # transcript
  printf '%s\n' "$1" | sed -n '/^\(Error: \|Skipped \)/,/^Press Enter/p' | grep -v '^$' || true
}
# Runs the tool in `folder`'s own console (`prefix` as for console_run) and
# fails unless the run ended with `status`, prompted once, and the console
# ends in `expected` after its log lines; log.txt of `folder` must keep the
# log's lines only.
expect_console() {  # what folder status expected [prefix]
  local transcript status=0
  transcript=$(console_run "$2" "" "${5:-}") || status=$?
  if [ "$status" != "$3" ] || [ "$(after_log "$transcript")" != "$4" ] ||
    [ "$(grep -c '^Press Enter' <<<"$transcript")" != 1 ] ||
    grep -q -e '^Skipped' -e '^Wrote [0-9]* summar' "$2/log.txt"; then
    printf '%s: status %s, console:\n%s\nexpected after the log lines, prompting once:\n%s\n' \
      "$1" "$status" "$transcript" "$4" >&2
    exit 1
  fi
}

# A blank line at the end of a month's export: listed by its path below the
# start folder, the prompt after it, status 0.
mkdir -p "$work/skipped/2024-03"
printf '1001;3;2024;a\n' >"$work/skipped/export.txt"
printf '1001;4;2024;b\n\n' >"$work/skipped/2024-03/export.txt"
expect_console "a run that skipped an export, in its own console" "$work/skipped" 0 \
  $'Skipped 1 export (see log.txt):\n    2024-03\\export.txt: Line is invalid ""\nWrote 1 summary.\nPress Enter to close this window.'

# With the standard error stream in a file nothing changes: no list, no
# prompt (Enter is pressed only once one shows), nothing in the file.
rm -f "$work/errors"
redirected_status=0
redirected=$(console_run "$work/skipped" "2>'$work/errors'") || redirected_status=$?
if [ "$redirected_status" != 0 ] || [[ $redirected == *"Press Enter"* ]] ||
  [[ $redirected == *"Skipped"* ]] || [[ $redirected != *"Error while reading file, skipping it"* ]] ||
  [ -s "$work/errors" ]; then
  printf 'a run that skipped an export, standard error in a file: status %s, console:\n%s\nfile:\n%s\n' \
    "$redirected_status" "$redirected" "$(cat "$work/errors")" >&2
  exit 1
fi

# A failed run that also skipped an export: the report, then the list, one
# prompt, status 1.
mkdir -p "$work/fail/2024-03"
printf '1001;3;2024;b\n\n' >"$work/fail/2024-03/export.txt"
expect_console "a failed run that skipped an export, in its own console" "$work/fail" 1 \
  $'Error: IoError occurred\nCaused by:\n    Access denied. (os error 5)\nSkipped 1 export (see log.txt):\n    2024-03\\export.txt: Line is invalid ""\nWrote 0 summaries.\nPress Enter to close this window.'

# A folder without rights. Root reads every folder; in a user namespace
# that maps root alone, a folder owned by a user outside it is closed to
# the run as to a clerk without rights.
if unshare -U --map-root-user true 2>/dev/null; then
  mkdir -p "$work/folder/2024-04/Privat"
  printf '1001;3;2024;a\n' >"$work/folder/export.txt"
  printf '1001;4;2024;b\n' >"$work/folder/2024-04/Privat/export.txt"
  chown -R 12345:12345 "$work/folder/2024-04/Privat"
  chmod 000 "$work/folder/2024-04/Privat"
  expect_console "a run that skipped a folder, in its own console" "$work/folder" 0 \
    $'Skipped 1 folder (see log.txt):\n    2024-04\\Privat (folder): Access denied. (os error 5)\nWrote 1 summary.\nPress Enter to close this window.' \
    "unshare -U --map-root-user"
else
  echo "console-pause.sh: skipped the folder without rights: no user namespaces here (unshare -U)" >&2
fi
