#!/usr/bin/env bash
# Checks the ZIP users get: exactly the exe and the German guide, the guide
# with CR LF line ends only (Notepad) and a byte-order mark (umlauts in any
# Notepad), the exe still carrying its resources and no DLL beyond Windows'
# after stripping, and converting the examples exactly as the tested exe
# does. Needs the build of scripts/windows/build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/lib.sh
need_windows_build

cmake --build --preset windows --target package >/dev/null
zip_file=build/windows/qel_converter_sage-$(project_version)-win64.zip
listed=$(unzip -Z1 "$zip_file" | sort | tr '\n' ' ')
if [ "$listed" != "Anleitung.txt qel_converter_sage.exe " ]; then
  echo "$zip_file holds: $listed" >&2
  exit 1
fi
unpacked=$SCRATCH/unpacked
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

packaged="$unpacked/qel_converter_sage.exe"
x86_64-w64-mingw32-objdump -h "$packaged" | grep -q "\.rsrc" ||
  { echo "the packaged exe lost its resources" >&2; exit 1; }
check_dlls "$packaged" "$SYSTEM_DLLS"

start_wine
runs=$SCRATCH/runs
mkdir "$runs"
for which in built packaged; do
  mkdir "$runs/$which"
  cp -R examples/. "$runs/$which/"
done
(cd "$runs/built" && wine "$WINDOWS_EXE" >/dev/null)
(cd "$runs/packaged" && wine "$packaged" >/dev/null)
diff -r --exclude=log.txt "$runs/built" "$runs/packaged"
