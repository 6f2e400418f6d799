#!/usr/bin/env bash
# Windows build: cross-compiles the three tools and the test suite with mingw-w64,
# runs every test under wine and packs the .zip, then runs the code-page, path
# and arclist tests again in the ANSI code pages 932, 1251 and 949 (the default
# run is in 1252). Installs what is missing (scripts/packages.sh windows).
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

# Wine takes the ANSI code page from LANG, and names beyond ASCII need a
# UTF-8 locale on the Linux side: the default run is in C.UTF-8 (code page
# 1252).
export LANG=C.UTF-8
unset LC_ALL

echo "== Windows build (mingw-w64), tests under wine, .zip package"
start=$SECONDS
cmake --workflow --preset windows
echo "Windows build, tests and package took $((SECONDS - start)) s"

# The code-page tests (names read and shown in the code page), the path and
# arclist tests again in the code pages 932 (Japanese), 1251 (Cyrillic) and
# 949 (Korean). The locales are made here, under build/, from the sources of
# Debian's locales package; no root needed.
echo "== Code-page, path and arclist tests in other code pages"
start=$SECONDS
export LOCPATH="$PWD/build/locales"
mkdir -p "$LOCPATH"
# The test programs run directly: which cases exist depends on the code page
# (a case needs the characters it is made of), and ctest knows the ones of
# the default run only. Each runs in a fresh working folder of its own, not in
# the sources: a test that writes beside itself writes there, and a file left
# there fails the run.
tests="$PWD/build/windows/tests"
logs="$PWD/build/windows"
runs=(
    "code_page_test *"
    "paths_test *"
    "system_file_test FileProbes.*:PathTooLong.*"
    "platform_test PlatformPaths.*"
    "arclist_verdict_test CodePage/*"
)
for locale in ja_JP ru_RU ko_KR; do
    if [[ ! -d $LOCPATH/$locale.UTF-8 ]]; then
        localedef -i "$locale" -f UTF-8 "$LOCPATH/$locale.UTF-8"
    fi
    echo "-- LANG=$locale.UTF-8"
    for run in "${runs[@]}"; do
        read -r program filter <<<"$run"
        log="$logs/$program-$locale.log"
        here="$(mktemp -d)"
        if ! (cd "$here" && LANG=$locale.UTF-8 wine "$tests/$program.exe" \
            --gtest_filter="$filter") >"$log" 2>&1; then
            cat "$log"
            echo "ERROR: $program failed in $locale.UTF-8"
            exit 1
        fi
        left="$(cd "$here" && find . -mindepth 1)"
        if [[ -n $left ]]; then
            echo "ERROR: $program left files in its working folder in $locale.UTF-8:"
            echo "$left"
            exit 1
        fi
        rmdir "$here"
        grep -E '^\[  (PASSED|SKIPPED) ' "$log" | sed "s/^/$program: /"
    done
done
echo "Code-page runs took $((SECONDS - start)) s"
