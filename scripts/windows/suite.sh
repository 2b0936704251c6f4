#!/usr/bin/env bash
# Runs the whole test binary (unit and end-to-end tests) under wine; its
# arguments go to the test binary. Needs the build of scripts/windows/build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/lib.sh
need_windows_build
start_wine

# One wine process for the whole suite: starting wine per test would cost
# far more than the tests themselves. The timeout keeps a hang from
# stalling CI; the suite needs well under a minute.
# wine takes the Windows time zone from its own TZ: Central European time, as
# the tool's users have it. The tests then set TZ for the C runtime to values
# it misreads and check that the log still shows Windows' local time.
TZ=Europe/Berlin timeout 600 wine "$WINDOWS_TESTS" --gtest_brief=1 "$@"
