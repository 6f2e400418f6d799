#!/usr/bin/env bash
# Windows build: cross-compiles the three tools and the test suite with mingw-w64,
# runs every test under wine and packs the .zip. Installs what is missing
# (scripts/packages.sh windows).
# Run from anywhere: bash .ci/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/packages.sh windows

export CI="${CI:-true}"
# The same values as the windows preset: no debug channels (they slow every
# start), and a prefix of our own under build/, outside the sources.
export WINEDEBUG=-all
# No Mono or Gecko: the prefix must come up without asking to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build/wine-prefix"
mkdir -p "$WINEPREFIX"

# Start one persistent wineserver and bring the prefix up to date before any
# test runs: otherwise each test start pays for the server and the first one
# creates the prefix under ctest, which can hang. Every stream is redirected
# so that no background wine process holds on to this script's output.
stop_wine() { wineserver -k </dev/null >/dev/null 2>&1 || true; }
trap stop_wine EXIT
start=$SECONDS
wineserver -p </dev/null >/dev/null 2>&1
wineboot -u </dev/null >/dev/null 2>&1
echo "wine prefix ready in $((SECONDS - start)) s"

echo "== Windows build (mingw-w64), tests under wine, .zip package"
start=$SECONDS
cmake --workflow --preset windows
echo "Windows build, tests and package took $((SECONDS - start)) s"
