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

# One wine process for the whole suite: starting wine per test would cost
# far more than the tests themselves. The timeout keeps a hang from
# stalling CI; the suite needs well under a minute.
# wine takes the Windows time zone from its own TZ: Central European time, as
# the tool's users have it. The tests then set TZ for the C runtime to values
# it misreads and check that the log still shows Windows' local time.
TZ=Europe/Berlin timeout 600 wine build/windows/tests/converter_tests.exe --gtest_brief=1 "$@"
