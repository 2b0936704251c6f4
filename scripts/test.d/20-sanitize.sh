#!/usr/bin/env bash
# Sanitizer stage: builds the `asan` preset (AddressSanitizer and UBSan, no
# recovery) and runs the whole test suite, unit and end-to-end, under it.
# Any sanitizer report ends its test with a failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/packages.sh
require_packages sanitizer libgtest-dev libgmock-dev util-linux
want_packages sanitizer "strace: the tests that inject failing system calls skip themselves"

cmake --preset asan >/dev/null
cmake --build --preset asan
# halt_on_error is implied by -fno-sanitize-recover; abort_on_error keeps the
# exit status from looking like one of the tool's own.
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# LeakSanitizer cannot stop the world in a process that strace already
# traces, and then fails the run. Tests that run the tool under strace get a
# strace that turns the leak check off for that one process; every other
# process keeps it.
shim=$(mktemp -d "${TMPDIR:-/tmp}/qel-asan-shim.XXXXXX")
trap 'rm -rf "$shim"' EXIT
if real_strace=$(command -v strace); then
  cat >"$shim/strace" <<SHIM
#!/bin/sh
exec "$real_strace" -E "ASAN_OPTIONS=\$ASAN_OPTIONS:detect_leaks=0" "\$@"
SHIM
  chmod +x "$shim/strace"
fi
PATH="$shim:$PATH" ctest --preset asan -j "$(nproc)"
