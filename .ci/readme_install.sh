#!/usr/bin/env bash
# The README's Install section, run as it stands, as root: its command blocks
# are read from README.md and run in order, with no sudo to be found (a
# "sudo" on PATH that fails) and every question answered yes, each checked by
# what it should have done:
#   1. the .deb built and installed: the three programs in /usr/bin answer
#      --version, and the package holds the manual pages, the completion, the
#      licence, the Debian changelog and the lintian override;
#   2. the plain build installed under /usr/local: the programs answer
#      --version, the pages and completion are there, and nothing that belongs
#      to the Debian package alone;
#   3. the package removed again; 4. the plain install removed again.
# Whatever the blocks leave, and whatever a failure leaves, is removed at the
# end (the folders the plain install made too), so the machine is left as it
# was. It stops at once when arctools is installed already, which it would
# otherwise remove.
# Run from anywhere, as root: bash .ci/readme_install.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "ERROR: $0 checks the README's install commands as root; run it as root" >&2
  exit 1
fi
programs=(arcsplit arcmerge arclist)
local_prefix=/usr/local
if dpkg -s arctools >/dev/null 2>&1; then
  echo "ERROR: the package arctools is installed on this machine; this check installs and removes it (apt-get remove arctools first)" >&2
  exit 1
fi
for program in "${programs[@]}"; do
  if [ -e "$local_prefix/bin/$program" ]; then
    echo "ERROR: $local_prefix/bin/$program exists; this check installs and removes it there" >&2
    exit 1
  fi
done

scratch="$(mktemp -d)"
find "$local_prefix" -type d | LC_ALL=C sort >"$scratch/folders-before"
cleanup() {
  local status=$?
  if dpkg -s arctools >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get -q -y remove arctools >/dev/null || status=1
  fi
  if [ -f build/install_manifest.txt ]; then
    xargs -d '\n' rm -f -- <build/install_manifest.txt
  fi
  # The folders the plain install made, deepest first.
  find "$local_prefix" -type d | LC_ALL=C sort >"$scratch/folders-after"
  LC_ALL=C comm -13 "$scratch/folders-before" "$scratch/folders-after" | sort -r |
    while IFS= read -r folder; do rmdir -- "$folder" 2>/dev/null || true; done
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT

# As root there is no sudo to lean on: one on PATH fails, as a missing one would.
mkdir "$scratch/bin"
printf '#!/bin/sh\necho "sudo: command not found (the README must not need it as root)" >&2\nexit 127\n' \
  >"$scratch/bin/sudo"
chmod +x "$scratch/bin/sudo"
export PATH="$scratch/bin:$PATH"

# The ```sh blocks of the Install section, in order, one file each.
awk -v out="$scratch/block" '
  /^## / { inside = ($0 == "## Install") }
  inside && /^```sh$/ { n++; copying = 1; next }
  copying && /^```$/ { copying = 0; next }
  copying { print > (out "-" n) }
' README.md
blocks=("$scratch"/block-*)
if [ "${#blocks[@]}" -ne 4 ]; then
  echo "ERROR: README.md's Install section has ${#blocks[@]} command blocks, this check knows 4" >&2
  exit 1
fi

fail() {
  echo "ERROR: $*" >&2
  exit 1
}
run_block() {
  echo "-- README Install, block $1:"
  sed 's/^/   $ /' "$scratch/block-$1"
  # Every question (apt-get's "Do you want to continue?") answered yes, as
  # the user who typed the command would.
  bash -euo pipefail "$scratch/block-$1" < <(yes)
}
answers_version() {
  local version
  version="$("$1" --version)" || fail "$1 --version failed"
  [[ $version == "$(basename "$1") (arctools) "* ]] || fail "$1 --version printed '$version'"
}

run_block 1
dpkg -s arctools >/dev/null 2>&1 || fail "block 1 did not install the package arctools"
package_files="$(dpkg -L arctools)"
for program in "${programs[@]}"; do
  answers_version "/usr/bin/$program"
  for file in "/usr/share/man/man1/$program.1.gz" "/usr/share/bash-completion/completions/$program"; do
    grep -qxF "$file" <<<"$package_files" || fail "the package has no $file"
  done
done
for file in /usr/share/man/man5/arctools-formats.5.gz /usr/share/man/man7/arctools.7.gz \
  /usr/share/doc/arctools/copyright /usr/share/doc/arctools/changelog.Debian.gz \
  /usr/share/lintian/overrides/arctools; do
  grep -qxF "$file" <<<"$package_files" || fail "the package has no $file"
done
echo "package installed: ${programs[*]} in /usr/bin, with pages, completion, licence, changelog and lintian override"

run_block 2
for program in "${programs[@]}"; do
  answers_version "$local_prefix/bin/$program"
  for file in "$local_prefix/share/man/man1/$program.1.gz" \
    "$local_prefix/share/bash-completion/completions/$program"; do
    [ -f "$file" ] || fail "the plain install put no $file"
  done
done
for file in "$local_prefix/share/man/man5/arctools-formats.5.gz" "$local_prefix/share/man/man7/arctools.7.gz" \
  "$local_prefix/share/doc/arctools/copyright"; do
  [ -f "$file" ] || fail "the plain install put no $file"
done
for file in "$local_prefix/share/doc/arctools/changelog.Debian.gz" \
  "$local_prefix/share/lintian/overrides/arctools"; do
  [ ! -e "$file" ] || fail "the plain install put the Debian package's own $file in place"
done
echo "plain install: ${programs[*]} in $local_prefix/bin, with pages, completion and licence, no Debian files"

run_block 3
! dpkg -s arctools >/dev/null 2>&1 || fail "block 3 did not remove the package"
for program in "${programs[@]}"; do
  [ ! -e "/usr/bin/$program" ] || fail "block 3 left /usr/bin/$program"
done
run_block 4
while IFS= read -r file; do
  [ ! -e "$file" ] || fail "block 4 left $file"
done <build/install_manifest.txt
echo "README install commands: both installs work as root without sudo, and both removals"
