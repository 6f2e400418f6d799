#!/usr/bin/env bash
# Runs the test cases that need file permissions to hold (a file that cannot
# be read, a folder that cannot be searched, a folder where no file may be
# made) as an unprivileged user. They
# skip as root, and CI runs as root: here copies of the tools and of the two
# test programs run as the user nobody, in a scratch folder of that user's
# own (TMPDIR), through setpriv (util-linux). Fails when any of them fails,
# is skipped or does not run.
#   bash .ci/permission_tests.sh [BUILD]   (default build/release, built)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"

# Test program, then its gtest filter: the cases that skip as root.
cases=(
  "fault_injection_test FaultInjection/ToolFailure.*/Unreadable*"
  "system_file_test FileProbes.AFileThatCannotBeCheckedIsNotMissing"
  "replacement_test Replacement.AFolderWhereNoNewFileMayBeMadeIsWrittenInPlace"
)

if [ "$(id -u)" -ne 0 ]; then
  echo "Not root: these cases already ran as this user with the whole suite"
  exit 0
fi
user=nobody
group="$(id -gn "$user")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin" "$work/tmp"
cp "$build/arcsplit" "$build/arcmerge" "$build/arclist" "$work/bin/"
for entry in "${cases[@]}"; do
  read -r program _ <<<"$entry"
  cp "$build/tests/$program" "$work/bin/"
done
chmod -R a+rX "$work/bin"
chown "$user:$group" "$work/tmp"
chmod 700 "$work/tmp"

as_user() {
  setpriv --reuid="$user" --regid="$group" --clear-groups \
    env TMPDIR="$work/tmp" HOME="$work/tmp" ARCTOOLS_TOOL_DIR="$work/bin" "$@"
}

status=0
for entry in "${cases[@]}"; do
  read -r program filter <<<"$entry"
  # How many cases the filter selects: each must run and pass.
  expected="$(as_user "$work/bin/$program" --gtest_list_tests --gtest_filter="$filter" |
              grep -c '^  ' || true)"
  log="$work/$program.log"
  echo "== $program --gtest_filter=$filter, as $user ($expected cases)"
  if ! as_user "$work/bin/$program" --gtest_filter="$filter" >"$log" 2>&1; then
    status=1
  fi
  cat "$log"
  passed="$(grep -c '^\[       OK \]' "$log" || true)"
  skipped="$(grep -c '^\[  SKIPPED \] .* ([0-9]* ms)$' "$log" || true)"
  if [ "$expected" -eq 0 ] || [ "$passed" -ne "$expected" ] || [ "$skipped" -ne 0 ]; then
    echo "ERROR: $program: $passed of $expected cases passed as $user, $skipped skipped"
    status=1
  else
    echo "$program: all $passed cases ran and passed as $user"
  fi
done
exit "$status"
