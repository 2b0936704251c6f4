#!/usr/bin/env bash
# Cross-builds the `windows` preset with mingw-w64 and checks that the tool
# and the test binary are self-contained: they import only DLLs that every
# Windows has (the test binary also version.dll, to read the tool's version
# back).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/lib.sh

cmake --preset windows >/dev/null
cmake --build --preset windows
check_dlls "$WINDOWS_EXE" "$SYSTEM_DLLS"
check_dlls "$WINDOWS_TESTS" "$SYSTEM_DLLS|version"
# user32 sets up the window system for a process that loads it: the tool
# loads it only when a failed run, or one that skipped something, asks
# whether its window waits for Enter.
if x86_64-w64-mingw32-objdump -p "$WINDOWS_EXE" | grep -qi "DLL Name: user32.dll"; then
  echo "qel_converter_sage.exe imports user32.dll" >&2
  exit 1
fi
