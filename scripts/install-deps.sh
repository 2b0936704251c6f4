#!/usr/bin/env bash
# Installs the Debian packages named on the command line (plus the base
# toolchain) when they are missing. Runs apt-get update at most once per run.
set -euo pipefail
base=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest strace util-linux e2fsprogs)
wanted=("${base[@]}" "$@")
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (install them as root)" >&2
  exit 1
fi
stamp=/tmp/.qel-apt-updated
if [ ! -e "$stamp" ] || [ -n "$(find "$stamp" -mmin +60 2>/dev/null)" ]; then
  apt-get update -qq
  touch "$stamp"
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
