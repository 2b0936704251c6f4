#!/usr/bin/env bash
# Builds everything and runs every test: the native build first, then each
# further stage in scripts/test.d (in name order). Fails on the first failure.
# As root it installs what each stage needs; for any other user a stage whose
# packages or rights are missing is skipped with its reason, and the others
# run (scripts/packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
(
  source scripts/packages.sh
  require_packages native libgtest-dev libgmock-dev util-linux
  want_packages native \
    "strace: the tests that inject failing system calls skip themselves" \
    "e2fsprogs: the test of an immutable summary (chattr) skips itself"
  cmake --preset dev >/dev/null
  cmake --build --preset dev
  ctest --preset dev -j "$(nproc)"
)
for stage in scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "==> ${stage##*/}"
  bash "$stage"
done
