# shellcheck shell=bash
# Sourced by scripts/test.sh and the stages in scripts/test.d, which run from
# the checkout's root: the Debian packages a stage needs, installed as root
# (scripts/install-deps.sh). Any other user cannot install them: a stage
# runs when what it needs is there, and is skipped with its reason when not.

# What the stage cannot run without. For a user who is not root and lacks
# some of it, the stage is skipped: the sourcing script ends here, with
# status 0, so that the next stage runs.
require_packages() {  # stage package...
  local stage=$1 missing
  shift
  if [ "$(id -u)" -ne 0 ]; then
    missing=$(bash scripts/install-deps.sh --missing "$@")
    if [ -n "$missing" ]; then
      echo "$stage stage skipped: missing packages $missing (install them as root)"
      exit 0
    fi
  fi
  bash scripts/install-deps.sh "$@"
}

# What some tests of the stage use; without it those tests skip themselves
# and the stage runs. Call it after require_packages, so that only these
# packages can be the missing ones.
want_packages() {  # stage "package: what skips without it"...
  local stage=$1 entry package
  shift
  for entry; do
    package=${entry%%:*}
    if [ "$(id -u)" -eq 0 ]; then
      bash scripts/install-deps.sh "$package"
    elif [ -n "$(bash scripts/install-deps.sh --missing "$package")" ]; then
      echo "$stage stage without $package (install it as root):${entry#*:}"
    fi
  done
}
