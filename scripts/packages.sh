#!/usr/bin/env bash
# The Debian packages that each part of the project needs, and their install.
#
#   bash scripts/packages.sh SET...          install what the sets need and lack
#   bash scripts/packages.sh --list SET...   print the sets' packages, one a line
#
# Sets:
#   tools    build arcsplit, arcmerge and arclist (scripts/demo.sh)
#   tests    build them and run every test (scripts/test.sh): GoogleTest,
#            groff and man for the manual-page tests, bash-completion and
#            tmux (a terminal for an interactive bash) for the completion test
#   fuzz     the libFuzzer harnesses (fuzz/run.sh): clang and its runtime
#   windows  the mingw-w64 cross build and its tests under wine (.ci/windows.sh)
#   bench    the benchmark (bench/run.sh): the tools' build, GNU tar and GNU
#            time for peak memory
#   checks   CI's own checks (.ci/run): lintian on the .deb, and setpriv
#            (util-linux) to run the permission tests as an unprivileged user
#   ci       all of the above but bench (.ci/run)
#
# A package counts as present when the command or file it provides is there,
# so a tool installed some other way is used as it is. The missing packages
# are named on one line, "Installing: ...", then installed by apt-get without
# questions: as root directly, otherwise through sudo (scripts/as-root.sh).
# The package lists are refreshed (apt-get update) first when apt does not
# know a package, as on a fresh machine, and once more when the install fails. When the packages
# cannot be installed it prints an "ERROR: " line naming them and exits 1;
# a wrong argument exits 2.
set -euo pipefail
here="$(dirname "$0")"

# One line per package: its name, then what shows it is installed: a command
# on PATH ("command:NAME") or a file, given as a glob ("file:PATTERN").
# Packages marked "recommends" are installed with their recommended packages
# (for clang, llvm-symbolizer for readable sanitizer reports; for wine, what a
# working prefix needs); all others without.
tools=(
  "cmake command:cmake"
  "ninja-build command:ninja"
  "g++ command:g++"
)
tests=(
  "${tools[@]}"
  "libgtest-dev file:/usr/include/gtest/gtest.h"
  "groff-base command:groff"
  "man-db command:man"
  "bash-completion file:/usr/share/bash-completion/bash_completion"
  "tmux command:tmux"
)
fuzz=(
  "cmake command:cmake"
  "ninja-build command:ninja"
  "clang command:clang++ recommends"
  "libclang-rt-dev file:/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a recommends"
)
windows=(
  "cmake command:cmake"
  "ninja-build command:ninja"
  "g++-mingw-w64-x86-64 command:x86_64-w64-mingw32-g++-posix"
  "wine command:wine recommends"
  "wine64 file:/usr/lib/wine/wine64 recommends"
  # GoogleTest for Windows is compiled from the sources of Debian's package.
  "googletest file:/usr/src/googletest/googletest/CMakeLists.txt"
  # The locale sources from which the code-page runs make their locales.
  "locales file:/usr/share/i18n/locales/ja_JP"
)
bench=(
  "${tools[@]}"
  "tar command:tar"
  "time file:/usr/bin/time"
  "perl command:perl"
)
checks=(
  "lintian command:lintian"
  "util-linux command:setpriv"
)
ci=("${tests[@]}" "${fuzz[@]}" "${windows[@]}" "${checks[@]}")
sets="tools tests fuzz windows bench checks ci"

usage() {
  echo "Usage: $0 [--list] SET... (sets: $sets)" >&2
  exit 2
}

list=no
if [ "${1:-}" = --list ]; then
  list=yes
  shift
fi
[ $# -gt 0 ] || usage

# The requested sets' entries, each package once, in order.
entries=()
declare -A seen=()
for set in "$@"; do
  case " $sets " in
    *" $set "*) ;;
    *) echo "ERROR: Unknown package set '$set'" >&2; usage ;;
  esac
  declare -n members="$set"
  for entry in "${members[@]}"; do
    read -r package _ <<<"$entry"
    if [ -z "${seen[$package]:-}" ]; then
      seen[$package]=1
      entries+=("$entry")
    fi
  done
  unset -n members
done

if [ "$list" = yes ]; then
  for entry in "${entries[@]}"; do
    read -r package _ <<<"$entry"
    echo "$package"
  done
  exit 0
fi

present() {
  case "$1" in
    command:*) command -v "${1#command:}" >/dev/null 2>&1 ;;
    file:*) compgen -G "${1#file:}" >/dev/null ;;
    *) echo "ERROR: Bad check '$1' in $0" >&2; exit 2 ;;
  esac
}

# The packages whose check fails, split by how they are installed.
find_missing() {
  missing=()
  plain=()
  with_recommends=()
  local entry package check flag
  for entry in "${entries[@]}"; do
    read -r package check flag <<<"$entry"
    present "$check" && continue
    missing+=("$package")
    if [ "${flag:-}" = recommends ]; then
      with_recommends+=("$package")
    else
      plain+=("$package")
    fi
  done
}

find_missing
[ ${#missing[@]} -gt 0 ] || exit 0
echo "Installing: ${missing[*]}"

fail() {
  echo "ERROR: Could not install ${missing[*]}: $1" >&2
  exit 1
}

if ! command -v apt-get >/dev/null 2>&1; then
  fail "there is no apt-get here; install them with this system's package manager"
fi
if ! bash "$here/as-root.sh" --check; then
  fail "not root and no sudo; as root run: apt-get install ${missing[*]}"
fi

apt_get() {
  bash "$here/as-root.sh" env DEBIAN_FRONTEND=noninteractive \
    apt-get -q -y -o DPkg::Lock::Timeout=600 "$@"
}
install_all() {
  if [ ${#plain[@]} -gt 0 ]; then
    apt_get install --no-install-recommends "${plain[@]}" || return 1
  fi
  if [ ${#with_recommends[@]} -gt 0 ]; then
    apt_get install "${with_recommends[@]}" || return 1
  fi
}

# A simulated install (no root needed) tells whether apt knows every package;
# a fresh machine's lists are empty or old.
updated=no
if ! apt-get -s -qq install "${missing[@]}" >/dev/null 2>&1; then
  apt_get update || fail "apt-get update failed"
  updated=yes
fi
if ! install_all; then
  # Old lists can name package versions that the mirror no longer has.
  [ "$updated" = no ] || fail "apt-get install failed"
  apt_get update || fail "apt-get update failed"
  install_all || fail "apt-get install failed"
fi

installed=("${missing[@]}")
find_missing
if [ ${#missing[@]} -gt 0 ]; then
  fail "apt-get installed ${installed[*]} but what they provide is still not found"
fi
