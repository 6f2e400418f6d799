#!/usr/bin/env bash
# Runs a command as root: directly when this is root, otherwise through sudo.
# The README's install commands and scripts/packages.sh go through it, so
# that they work alike as root (where there may be no sudo) and as a user
# with sudo.
#
#   bash scripts/as-root.sh COMMAND [ARGUMENT]...   run it; its exit status
#   bash scripts/as-root.sh --check                 0 when a command can be
#                                                   run as root, else 1
#
# Not root and no sudo: prints an "ERROR: " line naming the command and exits
# 1 without running it.
set -euo pipefail

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  as_root=(none)
fi

if [ "${1:-}" = --check ]; then
  [ "${as_root[*]}" != none ]
  exit
fi
if [ $# -eq 0 ]; then
  echo "Usage: $0 COMMAND [ARGUMENT]... | --check" >&2
  exit 2
fi
if [ "${as_root[*]}" = none ]; then
  echo "ERROR: '$*' needs root: this is not root and there is no sudo; run it as root" >&2
  exit 1
fi
exec "${as_root[@]}" "$@"
