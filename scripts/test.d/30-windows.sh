#!/usr/bin/env bash
# Windows stage: cross-builds the `windows` preset with mingw-w64 and runs the
# whole test binary (unit and end-to-end tests) under wine, in a fresh wine
# prefix that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine wine64

cmake --preset windows >/dev/null
cmake --build --preset windows
for exe in build/windows/qel_converter_sage.exe build/windows/tests/converter_tests.exe; do
  # A self-contained executable imports only DLLs that every Windows has.
  if x86_64-w64-mingw32-objdump -p "$exe" | grep "DLL Name" |
    grep -Eiv "DLL Name: (kernel32|msvcrt|user32|advapi32|shell32|ntdll|ws2_32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$"; then
    echo "$exe needs DLLs that are not part of Windows" >&2
    exit 1
  fi
done

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/qel-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineboot --init >/dev/null 2>&1
wineserver -w

# One wine process for the whole suite: starting wine per test would cost
# far more than the tests themselves. The timeout keeps a hang from
# stalling CI; the suite needs well under a minute.
# wine takes the Windows time zone from its own TZ: Central European time, as
# the tool's users have it. The tests then set TZ for the C runtime to values
# it misreads and check that the log still shows Windows' local time.
TZ=Europe/Berlin timeout 600 wine build/windows/tests/converter_tests.exe --gtest_brief=1 "$@"
