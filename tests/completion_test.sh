#!/usr/bin/env bash
# The bash completion of the three tools: sourced after bash-completion, it
# registers one function for each, which offers .pac archives and folders
# for an archive argument, folders for a folder argument, the files inside
# the typed folder for arcmerge's list, and --help and --version.
#   bash completion_test.sh <completion script>
set -euo pipefail
script="$1"
main=/usr/share/bash-completion/bash_completion
if [ ! -r "$main" ]; then
  echo "SKIPPED: bash-completion is not installed"
  exit 0
fi
set +u  # bash-completion reads unset variables
# shellcheck source=/dev/null
source "$main"
# shellcheck source=/dev/null
source "$script"

failures=0
for program in arcsplit arcmerge arclist; do
  registered="$(complete -p "$program")"
  if [[ $registered != *"-F _arctools"* ]]; then
    echo "FAIL: $program: $registered"
    failures=1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in sub
touch a.pac b.txt in/FileList.txt
# Completes the last word of the command line, one candidate a line, sorted.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _arctools "$1"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}
expect() {
  local want="$1"; shift
  local got
  got="$(offered "$@")"
  if [ "$got" != "$want" ]; then
    echo "FAIL: $*: offered '$got', expected '$want'"
    failures=1
  fi
}
expect "a.pac in sub" arcsplit ""
expect "in sub" arcsplit a.pac ""
expect "a.pac in sub" arclist ""
expect "in sub" arcmerge ""
expect "FileList.txt" arcmerge in/ ""
expect "a.pac in sub" arcmerge in/ FileList.txt ""
expect "--help --version" arclist --
expect "" arclist a.pac ""
[ "$failures" -eq 0 ] && echo "completion: all checks passed"
exit "$failures"
