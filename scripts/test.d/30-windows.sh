#!/usr/bin/env bash
# Windows stage: cross-builds the `windows` preset with mingw-w64 and checks
# the product under wine, one script of scripts/windows each: the imports of
# the executables, the ZIP users get, the console that waits for Enter after
# a failed run, the lock that a native run and the exe share, an export too
# large for the memory the exe may commit, and the whole test binary (its
# arguments are the stage's). All of them use one fresh
# wine prefix, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/packages.sh
# GoogleTest's sources are built with the cross toolchain; the native build
# of the lock check is the dev preset's, which needs the native GoogleTest.
require_packages windows g++-mingw-w64-x86-64-posix googletest wine wine64 unzip \
  libgtest-dev libgmock-dev
source scripts/windows/lib.sh

bash scripts/windows/build.sh
start_wine
export QEL_WINEPREFIX=$WINEPREFIX
bash scripts/windows/package.sh
bash scripts/windows/console-pause.sh
bash scripts/windows/run-lock.sh
bash scripts/windows/out-of-memory.sh
bash scripts/windows/suite.sh "$@"
