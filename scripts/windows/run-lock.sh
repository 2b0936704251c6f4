#!/usr/bin/env bash
# A native run and the exe under wine in one folder meet in the byte of
# log.txt that both lock (wine makes LockFileEx a POSIX record lock on it):
# whichever holds the lock, the other waits, says so once, does nothing else
# meanwhile, and then writes what a run started afterwards writes. The
# holder is held in its reading with its lock taken: its standard output is
# a FIFO that is left unread, and its 1,000 reading blocks are more than the
# pipe holds (64 KiB). The native build is the dev preset's (built here if
# needed); the exe is the build of scripts/windows/build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/lib.sh
need_windows_build
start_wine

cmake --preset dev >/dev/null
cmake --build --preset dev --target qel_converter_sage >/dev/null
native=$PWD/build/dev/qel_converter_sage

work=$SCRATCH
lock_inputs=$work/inputs
mkdir "$lock_inputs" "$work/reference"
for i in $(seq 1000); do
  printf '%d;3;2024;Meier;1234,56\n' $((1001 + i % 4)) >"$lock_inputs/export_$i.txt"
done
cp -R "$lock_inputs/." "$work/reference/"
(cd "$work/reference" && "$native" >/dev/null)
waiting_line='another run is working in this folder; waiting for it to finish'

start_tool() {  # native|exe: replaces the shell by that build, run in the current folder
  if [ "$1" = native ]; then exec timeout 300 "$native"; else exec timeout 300 wine "$WINDOWS_EXE"; fi
}

runs_meet() {  # holder waiter (native|exe each)
  local dir=$work/$1-holds hold first holder_pid waiter_pid holder_status waiter_status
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
  until grep -qs "$waiting_line" "$dir.waiter-err" || ! kill -0 "$waiter_pid" 2>/dev/null; do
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
    ! diff -r --exclude=log.txt "$work/reference" "$dir"; then
    printf '%s holds, %s waits: status %s and %s, not the results of one run after the other\n' \
      "$1" "$2" "$holder_status" "$waiter_status" >&2
    exit 1
  fi
}

runs_meet native exe
runs_meet exe native
