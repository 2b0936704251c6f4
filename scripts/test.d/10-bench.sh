#!/usr/bin/env bash
# Benchmark stage: builds the `bench` preset (the corpus generators, the
# floor, the runner and the micro-benchmarks) without running any of it, so
# that the benchmarks keep compiling against the library. bench/run.sh runs
# them.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/packages.sh
require_packages bench libbenchmark-dev

cmake --preset bench >/dev/null
cmake --build --preset bench
