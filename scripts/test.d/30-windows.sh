#!/usr/bin/env bash
# Windows stage: cross-builds the `windows` preset with mingw-w64 and runs the
# whole test binary (unit and end-to-end tests) under wine, in a fresh wine
# prefix that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine wine64 unzip

cmake --preset windows >/dev/null
cmake --build --preset windows
system_dlls="kernel32|msvcrt|user32|advapi32|shell32|ntdll|ws2_32|ucrtbase|api-ms-win-[a-z0-9-]+"
# A self-contained executable imports only DLLs that every Windows has; the
# test binary may also use version.dll, to read the tool's version back.
check_dlls() {
  if x86_64-w64-mingw32-objdump -p "$1" | grep "DLL Name" | grep -Eiv "DLL Name: ($2)\.dll$"; then
    echo "$1 needs DLLs that are not part of Windows" >&2
    exit 1
  fi
}
check_dlls build/windows/qel_converter_sage.exe "$system_dlls"
check_dlls build/windows/tests/converter_tests.exe "$system_dlls|version"
# user32 sets up the window system for a process that loads it: the tool
# loads it only when a failed run asks whether its window waits for Enter.
if x86_64-w64-mingw32-objdump -p build/windows/qel_converter_sage.exe | grep -qi "DLL Name: user32.dll"; then
  echo "qel_converter_sage.exe imports user32.dll" >&2
  exit 1
fi

# The ZIP users get: exactly the exe and the German guide, the guide with
# CR LF line ends only (Notepad) and a byte-order mark (umlauts in any
# Notepad), the exe still carrying its resources after stripping.
cmake --build --preset windows --target package >/dev/null
zip_file=build/windows/qel_converter_sage-0.4.1-win64.zip
listed=$(unzip -Z1 "$zip_file" | sort | tr '\n' ' ')
if [ "$listed" != "Anleitung.txt qel_converter_sage.exe " ]; then
  echo "$zip_file holds: $listed" >&2
  exit 1
fi
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/qel-zip.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip_file" -d "$unpacked"
guide="$unpacked/Anleitung.txt"
line_feeds=$(tr -cd '\n' <"$guide" | wc -c)
returns=$(tr -cd '\r' <"$guide" | wc -c)
crlf_lines=$(LC_ALL=C grep -c $'\r$' "$guide" || true)
if [ "$(head -c 3 "$guide" | od -An -tx1 | tr -d ' ')" != "efbbbf" ] ||
  [ "$(tail -c 2 "$guide" | od -An -tx1 | tr -d ' ')" != "0d0a" ] ||
  [ "$line_feeds" -lt 10 ] || [ "$returns" != "$line_feeds" ] || [ "$crlf_lines" != "$line_feeds" ]; then
  echo "$guide: not UTF-8 with a byte-order mark and CR LF line ends only" >&2
  exit 1
fi
x86_64-w64-mingw32-objdump -h "$unpacked/qel_converter_sage.exe" | grep -q "\.rsrc" ||
  { echo "the packaged exe lost its resources" >&2; exit 1; }
check_dlls "$unpacked/qel_converter_sage.exe" "$system_dlls"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/qel-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$unpacked"
}
trap cleanup EXIT
wineboot --init >/dev/null 2>&1
wineserver -w

# The packaged (stripped) exe converts the examples exactly as the tested one.
for which in built packaged; do
  mkdir "$unpacked/run-$which"
  cp -R examples/. "$unpacked/run-$which/"
done
(cd "$unpacked/run-built" && wine "$OLDPWD/build/windows/qel_converter_sage.exe" >/dev/null)
(cd "$unpacked/run-packaged" && wine "$unpacked/qel_converter_sage.exe" >/dev/null)
diff -r --exclude=log.txt "$unpacked/run-built" "$unpacked/run-packaged"

# A double-clicked exe has a console of its own, with the console as its
# input. Under a terminal wine gives it one (a new console from
# CREATE_NEW_CONSOLE has no input without a display), so the stage starts
# the exe there: a failed run shows the report, then the prompt, and waits
# for Enter, keeping its exit status; a successful run ends at once, and so
# does a failed one whose standard error stream goes to a file, where the
# prompt would not be seen. The timeout only guards against a hang.
console_run() {  # folder [redirection]; prints the console transcript, returns the exit status
  local transcript="" line status pid output input
  coproc CONSOLE { cd "$1" && exec timeout 120 script -qefc "wine '$exe' ${2:-}" /dev/null; }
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
exe=$PWD/build/windows/qel_converter_sage.exe
mkdir -p "$unpacked/pause-fail/Zusammenfassung_1001_3_2024.txt" "$unpacked/pause-ok"
printf '1001;3;2024;a\n' | tee "$unpacked/pause-fail/export.txt" >"$unpacked/pause-ok/export.txt"
# The console up to the prompt ends with the report, then the prompt (empty
# lines left out; keys pressed after the end echo behind it).
expected_end=$'Error: IoError occurred\nCaused by:\n    Access denied. (os error 5)\nPress Enter to close this window.'
failed_status=0
failed=$(console_run "$unpacked/pause-fail") || failed_status=$?
if [ "$failed_status" != 1 ] ||
  [ "$(printf '%s\n' "$failed" | sed '/^Press Enter/q' | grep -v '^$' | tail -n 4)" != "$expected_end" ]; then
  printf 'a failed run in its own console: status %s, console:\n%s\n' "$failed_status" "$failed" >&2
  exit 1
fi
# Enter is pressed only once the prompt shows on the console: with the
# standard error stream in a file, a run that waited would hang until the
# timeout.
redirected_status=0
redirected=$(console_run "$unpacked/pause-fail" "2>'$unpacked/errors'") || redirected_status=$?
expected_errors=$'Error: IoError occurred\n\nCaused by:\n    Access denied. (os error 5)'
if [ "$redirected_status" != 1 ] || [[ $redirected == *"Press Enter"* ]] ||
  [[ $redirected != *"File already exists, overwriting it"* ]] ||
  [ "$(tr -d '\r' <"$unpacked/errors")" != "$expected_errors" ]; then
  printf 'a failed run in its own console, standard error in a file: status %s, console:\n%s\nfile:\n%s\n' \
    "$redirected_status" "$redirected" "$(cat "$unpacked/errors")" >&2
  exit 1
fi
ok_status=0
ok=$(console_run "$unpacked/pause-ok") || ok_status=$?
if [ "$ok_status" != 0 ] || [[ $ok == *"Press Enter"* ]] || [[ $ok != *"Wrote 1 entries"* ]]; then
  printf 'a successful run in its own console: status %s, console:\n%s\n' "$ok_status" "$ok" >&2
  exit 1
fi

# A native run and the exe under wine in one folder meet in the byte of
# log.txt that both lock (wine makes LockFileEx a POSIX record lock on it):
# whichever holds the lock, the other waits, says so once, does nothing
# else meanwhile, and then writes what a run started afterwards writes. The
# holder is held in its reading with its lock taken: its standard output is
# a FIFO that the stage leaves unread, and its 1,000 reading blocks are more
# than the pipe holds (64 KiB). The native build is the dev preset's (the
# native suite builds it first; built here when the stage runs alone).
cmake --preset dev >/dev/null
cmake --build --preset dev --target qel_converter_sage >/dev/null
native=$PWD/build/dev/qel_converter_sage
lock_inputs=$unpacked/lock-inputs
mkdir "$lock_inputs" "$unpacked/lock-reference"
for i in $(seq 1000); do
  printf '%d;3;2024;Meier;1234,56\n' $((1001 + i % 4)) >"$lock_inputs/export_$i.txt"
done
cp -R "$lock_inputs/." "$unpacked/lock-reference/"
(cd "$unpacked/lock-reference" && "$native" >/dev/null)
waiting_line='another run is working in this folder; waiting for it to finish'
start_tool() {  # native|exe: replaces the shell by that build, run in the current folder
  if [ "$1" = native ]; then exec timeout 300 "$native"; else exec timeout 300 wine "$exe"; fi
}
runs_meet() {  # holder waiter (native|exe each)
  local dir=$unpacked/lock-$1-holds hold first holder_pid waiter_pid holder_status waiter_status
  local summaries_while_held
  mkdir "$dir"
  cp -R "$lock_inputs/." "$dir/"
  mkfifo "$dir.out"
  (cd "$dir" && start_tool "$1" >"$dir.out" 2>"$dir.holder-err") &
  holder_pid=$!
  exec {hold}<"$dir.out"
  IFS= read -r first <&"$hold"  # the holder has its lock from before its first line
  (cd "$dir" && start_tool "$2" >"$dir.waiter-out" 2>"$dir.waiter-err") &
  waiter_pid=$!
  until grep -q "$waiting_line" "$dir.waiter-err" || ! kill -0 "$waiter_pid" 2>/dev/null; do
    sleep 0.05
  done
  summaries_while_held=$(find "$dir" -name 'Zusammenfassung*' | wc -l)
  if [[ $first != *"Starting qel Sage converter"* ]] ||
    [ "$(cat "$dir.waiter-err")" != "$waiting_line" ] || [ -s "$dir.waiter-out" ] ||
    [ "$summaries_while_held" != 0 ]; then
    printf '%s holds, %s does not wait: stderr %s, %s lines out, %s summaries\n' "$1" "$2" \
      "$(cat "$dir.waiter-err")" "$(wc -l <"$dir.waiter-out")" "$summaries_while_held" >&2
    exit 1
  fi
  cat <&"$hold" >"$dir.holder-out"
  exec {hold}<&-
  wait "$holder_pid" && holder_status=0 || holder_status=$?
  wait "$waiter_pid" && waiter_status=0 || waiter_status=$?
  # The waiter came second: it found every summary of the holder, and its
  # log is log.txt. Both results are whole: the summaries are the reference's.
  if [ "$holder_status" != 0 ] || [ "$waiter_status" != 0 ] || [ -s "$dir.holder-err" ] ||
    [ "$(cat "$dir.waiter-err")" != "$waiting_line" ] ||
    [ "$(grep -c 'File already exists' "$dir.holder-out" || true)" != 0 ] ||
    [ "$(grep -c 'File already exists' "$dir.waiter-out" || true)" != 4 ] ||
    ! cmp -s "$dir/log.txt" "$dir.waiter-out" ||
    ! diff -r --exclude=log.txt "$unpacked/lock-reference" "$dir"; then
    printf '%s holds, %s waits: status %s and %s, not the results of one run after the other\n' \
      "$1" "$2" "$holder_status" "$waiter_status" >&2
    exit 1
  fi
}
runs_meet native exe
runs_meet exe native

# One wine process for the whole suite: starting wine per test would cost
# far more than the tests themselves. The timeout keeps a hang from
# stalling CI; the suite needs well under a minute.
# wine takes the Windows time zone from its own TZ: Central European time, as
# the tool's users have it. The tests then set TZ for the C runtime to values
# it misreads and check that the log still shows Windows' local time.
TZ=Europe/Berlin timeout 600 wine build/windows/tests/converter_tests.exe --gtest_brief=1 "$@"
