#!/usr/bin/env bash
# The work tree must come out of CI's test runs as it went in: no test may
# leave, change or remove a file outside build/ (where every build, package,
# wine prefix and locale that CI makes lives, ignored by git).
#
#   bash .ci/clean_tree.sh record FILE   note the tree's state in FILE
#   bash .ci/clean_tree.sh check FILE    fail, naming the files, when the tree
#                                        differs from the state in FILE
#
# The state is git's list of every file that is not as committed (untracked,
# changed, removed, or ignored by some pattern; build/ excepted), with the
# contents' hash of each: on a fresh clone, as CI has, it is empty, so any
# file a test leaves or changes fails the check. On a tree with changes of
# its own, those stay as they were.
set -euo pipefail
cd "$(dirname "$0")/.."

state() {
  local line path
  git status --porcelain=v1 --ignored=matching --untracked-files=all |
    while IFS= read -r line; do
      [ "$line" = '!! build/' ] && continue
      path="${line:3}"
      if [ -f "$path" ]; then
        echo "$line $(git hash-object --no-filters -- "$path")"
      else
        echo "$line"
      fi
    done
}

if [ $# -ne 2 ] || { [ "$1" != record ] && [ "$1" != check ]; }; then
  echo "Usage: $0 record|check FILE" >&2
  exit 2
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "Not a git work tree: the clean-tree check is not made"
  exit 0
fi
if [ "$1" = record ]; then
  state >"$2"
  exit 0
fi
now="$(state)"
if [ "$now" != "$(cat "$2")" ]; then
  echo "ERROR: the test run left, changed or removed files in the work tree (git status, outside build/):"
  diff <(cat "$2") <(echo "$now") | sed -n 's/^> /  now:    /p; s/^< /  before: /p' || true
  exit 1
fi
echo "Work tree: no file outside build/ left, changed or removed by the test run"
