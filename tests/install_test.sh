#!/usr/bin/env bash
# A plain "cmake --install" of a Linux build puts exactly the programs, their
# manual pages, their bash completion and the licence in place, under the
# prefix it is given: nothing that belongs to the Debian package alone (its
# changelog.Debian.gz, its lintian override), which only the .deb holds.
#   bash install_test.sh <cmake> <build folder>
set -euo pipefail
cmake="$1"
build="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
env -u DESTDIR "$cmake" --install "$build" --prefix "$prefix" >/dev/null
got="$(cd "$prefix" && find . ! -type d | LC_ALL=C sort)"
want="./bin/arclist
./bin/arcmerge
./bin/arcsplit
./share/bash-completion/completions/arclist
./share/bash-completion/completions/arcmerge
./share/bash-completion/completions/arcsplit
./share/doc/arctools/copyright
./share/man/man1/arclist.1.gz
./share/man/man1/arcmerge.1.gz
./share/man/man1/arcsplit.1.gz
./share/man/man5/arctools-formats.5.gz
./share/man/man7/arctools.7.gz"
if [ "$got" != "$want" ]; then
  echo "FAIL: cmake --install put in place:"
  echo "$got"
  echo "expected:"
  echo "$want"
  exit 1
fi
echo "install: the $(wc -l <<<"$got") files of a plain install, and nothing else"
