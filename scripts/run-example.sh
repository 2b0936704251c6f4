#!/usr/bin/env bash
# Builds the tool and runs it on a scratch copy of examples/, then shows the
# log and the summary files it wrote. The checkout itself stays untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
exe="$PWD/build/release/qel_converter_sage"
scratch=$(mktemp -d)
cp -a examples/. "$scratch"
cd "$scratch"
status=0
"$exe" >/dev/null || status=$?
echo "== exit status: $status (run in $scratch)"
echo "== log.txt"
cat log.txt
for f in Zusammenfassung_*; do
  [ -e "$f" ] || continue
  echo "== $f"
  cat "$f"
done
