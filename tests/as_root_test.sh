#!/usr/bin/env bash
# scripts/as-root.sh, which the README's install commands and
# scripts/packages.sh go through: as root it runs the command itself; as
# another user through sudo; with neither it prints an ERROR line naming the
# command, runs nothing and exits 1. The user is told to it by an "id" on
# PATH, sudo is one on PATH that notes its arguments (or none at all).
#   bash as_root_test.sh <scripts/as-root.sh>
set -euo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/root" "$work/user" "$work/user-sudo"
for folder in root user user-sudo; do
  uid=1000
  [ "$folder" = root ] && uid=0
  printf '#!/bin/sh\n[ "$1" = -u ] && echo %s && exit 0\nexec /usr/bin/id "$@"\n' "$uid" \
    >"$work/$folder/id"
  chmod +x "$work/$folder/id"
done
printf '#!/bin/sh\necho "sudo $*" >>"%s/sudo.log"\nexec "$@"\n' "$work" >"$work/user-sudo/sudo"
chmod +x "$work/user-sudo/sudo"

failures=0
# Who, then the status, what the command printed and what sudo noted.
cases=(
  "root|0|ran a b||"
  "user-sudo|0|ran a b|sudo echo ran a b"
  "user|1||"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r who want_status want_out want_sudo _ <<<"$entry"
  rm -f "$work/sudo.log"
  status=0
  # Only the fakes and the basic commands: no real sudo can be found.
  out="$(PATH="$work/$who:/usr/bin:/bin" bash "$script" echo ran a b 2>"$work/err")" || status=$?
  sudo_log="$(cat "$work/sudo.log" 2>/dev/null || true)"
  if [ -x /usr/bin/sudo ] || [ -x /bin/sudo ]; then
    [ "$who" = user ] && continue  # a real sudo is on every PATH here
  fi
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ] || [ "$sudo_log" != "$want_sudo" ]; then
    echo "FAIL: as $who: status $status, printed '$out', sudo noted '$sudo_log'"
    echo "      expected status $want_status, '$want_out', '$want_sudo'"
    failures=1
  fi
  if [ "$who" = user ] && ! grep -q "^ERROR: 'echo ran a b' needs root" "$work/err"; then
    echo "FAIL: as a user without sudo: no ERROR line naming the command: $(cat "$work/err")"
    failures=1
  fi
done
[ "$failures" -eq 0 ] && echo "as-root: root, a user with sudo and one without"
exit "$failures"
