#!/usr/bin/env bash
# Installs the Debian packages named on the command line, plus the toolchain
# every build needs (cmake, ninja-build, g++), when they are missing. Runs
# apt-get update at most once an hour. Only root can install: for any other
# user a missing package ends it with status 2 and their names.
#
#   bash scripts/install-deps.sh [PACKAGE...]
#   bash scripts/install-deps.sh --missing [PACKAGE...]   # prints what is missing, installs nothing
set -euo pipefail
list_only=false
if [ "${1:-}" = --missing ]; then
  list_only=true
  shift
fi
base=(cmake ninja-build g++)
wanted=("${base[@]}" "$@")
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if $list_only; then
  echo "${missing[*]}"
  exit 0
fi
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (install them as root)" >&2
  exit 2
fi
stamp=/tmp/.qel-apt-updated
if [ ! -e "$stamp" ] || [ -n "$(find "$stamp" -mmin +60 2>/dev/null)" ]; then
  apt-get update -qq
  touch "$stamp"
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
