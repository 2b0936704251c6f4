#!/usr/bin/env bash
# Builds everything and runs every test: the native build first, then each
# further stage in scripts/test.d (in name order). Fails on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev -j "$(nproc)"
for stage in scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "==> ${stage##*/}"
  bash "$stage"
done
