# shellcheck shell=bash disable=SC2034
# Sourced by the scripts of the Windows stage, which run from the checkout's
# root: the built files, the check of an executable's DLL imports, a scratch
# folder removed at exit, and the wine prefix the runs use.

WINDOWS_EXE=$PWD/build/windows/qel_converter_sage.exe
WINDOWS_TESTS=$PWD/build/windows/tests/converter_tests.exe
# DLLs that every Windows has.
SYSTEM_DLLS="kernel32|msvcrt|user32|advapi32|shell32|ntdll|ws2_32|ucrtbase|api-ms-win-[a-z0-9-]+"

# The project's one version, as CMake read it from the project() line into
# the windows build's cache.
project_version() {
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
  [ -n "$version" ] || { echo "no project version in build/windows/CMakeCache.txt" >&2; exit 1; }
  printf '%s' "$version"
}

# Fails unless the executable imports only DLLs of the pattern `allowed`.
check_dlls() {  # executable allowed
  if x86_64-w64-mingw32-objdump -p "$1" | grep "DLL Name" | grep -Eiv "DLL Name: ($2)\.dll$"; then
    echo "$1 needs DLLs that are not part of Windows" >&2
    exit 1
  fi
}

# Fails with a hint when the windows build is missing.
need_windows_build() {
  if [ ! -e "$WINDOWS_EXE" ] || [ ! -e "$WINDOWS_TESTS" ]; then
    echo "no windows build: run scripts/windows/build.sh first" >&2
    exit 1
  fi
}

# Each script's own scratch folder.
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/qel-windows.XXXXXX")
stops_wine=""
remove_scratch() {
  if [ -n "$stops_wine" ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$SCRATCH"
}
trap remove_scratch EXIT

# Points wine at the prefix in QEL_WINEPREFIX (the stage makes one for all of
# its scripts: a new prefix takes seconds), or at a fresh one that is
# removed at exit.
start_wine() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  if [ -n "${QEL_WINEPREFIX:-}" ]; then
    export WINEPREFIX=$QEL_WINEPREFIX
    return 0
  fi
  export WINEPREFIX=$SCRATCH/wine
  mkdir "$WINEPREFIX"
  stops_wine=1
  wineboot --init >/dev/null 2>&1
  wineserver -w
}
