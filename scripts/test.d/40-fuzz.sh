#!/usr/bin/env bash
# Fuzz stage: builds the libFuzzer targets with clang (preset `fuzz`) and
# runs each one for 45 seconds under AddressSanitizer and UBSan. clang 19 is
# needed: older clang cannot compile libstdc++'s std::expected. The
# references read the Unicode Character Database from unicode-data.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/packages.sh
require_packages fuzz clang-19 libclang-rt-19-dev unicode-data
bash fuzz/run.sh 45
