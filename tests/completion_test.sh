#!/usr/bin/env bash
# The bash completion of the three tools (completion/arctools.bash), as a
# shell user meets it: sourced after bash-completion into a real interactive
# bash running in tmux, where the test types a command line, presses Tab and
# reads back the line that readline has made. Checked first, with the
# function called as bash calls it: the candidates offered for each argument
# (.pac archives and folders, folders, the files inside arcmerge's input
# folder, also one named without its "/", --help and --version, arcsplit's
# --parents before a "--" and the operands around it), a word holding a
# command (never run), and
# the user's own glob settings (no effect, left as they were). Then, typed
# into bash: the line after Tab with names holding spaces, brackets, quotes
# and a colon, and words typed with backslashes, quotes, ~ and $HOME.
#   bash completion_test.sh <completion script>
# Needs bash-completion and tmux (scripts/packages.sh tests installs both):
# without them it prints SKIPPED, or fails when CI=true.
set -euo pipefail
script="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
main=/usr/share/bash-completion/bash_completion
missing=()
[ -r "$main" ] || missing+=(bash-completion)
command -v tmux >/dev/null 2>&1 || missing+=(tmux)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${CI:-}" = true ]; then
    echo "FAIL: ${missing[*]} not installed (scripts/packages.sh tests installs them)"
    exit 1
  fi
  echo "SKIPPED: ${missing[*]} not installed"
  exit 0
fi

work="$(mktemp -d)"
sock="$work/tmux.socket"
cleanup() {
  tmux -S "$sock" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The fixtures: a working folder and a home folder.
home="$work/home"
cwd="$work/cwd"
mkdir -p "$home/games" "$cwd/out dir" "$cwd/out2/sub" "$cwd/sub" "$cwd/.hidden"
touch "$home/games/game.pac" "$home/games/list.txt"
(
  cd "$cwd"
  touch game.pac GAME2.PAC 'x[1].pac' x1.pac "it's.pac" 'say "hi".pac' a:b.pac notes.txt \
    "out dir/FileList.txt" "out2/my list.txt"
)
failures=0

# ---------------------------------------------------------------------------
# The candidates: the completion function called as bash calls it, for a
# line typed up to the cursor, its candidates sorted and joined by "|".
(
  set +u  # bash-completion reads unset variables
  # shellcheck source=/dev/null
  source "$main"
  # shellcheck source=/dev/null
  source "$script"
  HOME="$home"
  cd "$cwd"
  failures=0
  for program in arcsplit arcmerge arclist; do
    registered="$(complete -p "$program")"
    if [[ $registered != *"-F _arctools"* ]]; then
      echo "FAIL: $program: $registered"
      failures=1
    fi
  done
  offered() {
    local line="$1" words
    read -ra words <<<"$line"
    [[ $line == *' ' ]] && words+=("")
    COMP_LINE="$line" COMP_POINT=${#line}
    COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _arctools "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|'
  }
  archives_and_folders='.hidden|GAME2.PAC|a:b.pac|game.pac|it'"'"'s.pac|out dir|out2|say "hi".pac|sub|x1.pac|x[1].pac'
  folders='.hidden|out dir|out2|sub'
  cases=(
    "arcsplit |$archives_and_folders"
    "arcsplit game.pac |$folders"
    "arclist |$archives_and_folders"
    "arclist game.pac |$folders"
    "arclist game.pac out2/ |"
    "arcmerge |$folders"
    "arcmerge out2/ |my list.txt|sub"
    "arcmerge out2/ my\\ list.txt |$archives_and_folders"
    "arcmerge ~/games/ |game.pac|list.txt"
    "arcsplit x|x1.pac|x[1].pac"
    "arcsplit ~/games/|~/games/game.pac"
    "arcsplit .h|.hidden"
    "arcsplit nothing|"
    "arclist --|--help|--version"
    "arcmerge out2 |my list.txt|sub"
    "arcsplit -|--help|--parents|--version"
    "arcsplit --pa|--parents"
    "arcsplit game.pac --|--parents"
    "arcsplit -p |$archives_and_folders"
    "arcsplit --parents game.pac |$folders"
    "arcsplit game.pac -p |$folders"
    "arcsplit -p game.pac out2 -p |"
    "arcsplit -- |$archives_and_folders"
    "arcsplit -- -p |$folders"
    "arcsplit -- game.pac --|"
    "arcmerge out2 -|"
    "arcsplit \"\$(touch ran)|"
    "arcmerge \`touch ran\` |"
  )
  for entry in "${cases[@]}"; do
    line="${entry%%|*}"
    want="${entry#*|}"
    got="$(offered "$line")"
    if [ "$got" != "$want" ]; then
      echo "FAIL: '$line': offered '$got', expected '$want'"
      failures=1
    fi
  done
  if [ -e ran ]; then
    echo "FAIL: completing a word ran the command inside it"
    failures=1
  fi
  # The user's own glob settings change neither the candidates nor are they
  # changed by a completion.
  shopt -s failglob nocaseglob
  GLOBIGNORE='*.pac'
  settings="$(shopt -p failglob nocaseglob nullglob dotglob; declare -p GLOBIGNORE)"
  COMP_LINE='arcsplit x' COMP_POINT=10 COMPREPLY=()
  _arctools arcsplit x arcsplit
  got="$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|')"
  if [ "$got" != 'x1.pac|x[1].pac' ]; then
    echo "FAIL: with failglob, nocaseglob and GLOBIGNORE set: offered '$got'"
    failures=1
  fi
  if [ "$settings" != "$(shopt -p failglob nocaseglob nullglob dotglob; declare -p GLOBIGNORE)" ]; then
    echo "FAIL: a completion changed the shell's glob settings"
    failures=1
  fi
  exit "$failures"
) || failures=1

# ---------------------------------------------------------------------------
# The line after Tab, in a real interactive bash: Ctrl-X Ctrl-L writes the
# line that readline holds into a file and clears it.
cat >"$work/inputrc" <<'EOF'
set bell-style none
EOF
cat >"$work/rc" <<EOF
PS1='$ '
set +u
source "$main"
source "$script"
_line_out() {
  printf '%s' "\$READLINE_LINE" >"$work/line.part" && mv "$work/line.part" "$work/line"
  READLINE_LINE='' READLINE_POINT=0
}
bind -x '"\C-x\C-l": _line_out'
cd "$cwd"
touch "$work/ready"
EOF
tmux -S "$sock" -f /dev/null new-session -d -x 250 -y 50 \
  env -i HOME="$home" PATH="$PATH" TERM=screen LANG=C.UTF-8 INPUTRC="$work/inputrc" \
  bash --rcfile "$work/rc" --noprofile -i

# Waits for a file, polling, up to a deadline generous for a loaded machine.
wait_for() {
  local deadline=$((SECONDS + 60))
  until [ -e "$1" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAIL: bash in tmux did not answer in 60 s; its screen:" >&2
      tmux -S "$sock" capture-pane -p -S - >&2 || true
      exit 1
    fi
    sleep 0.05
  done
}
wait_for "$work/ready"

# Types $1, presses Tab, and prints the line readline then holds.
after_tab() {
  rm -f "$work/line"
  tmux -S "$sock" send-keys -l "$1"
  tmux -S "$sock" send-keys Tab C-x C-l
  wait_for "$work/line"
  cat "$work/line"
}

# What is typed, then the line expected after Tab ("_" marks a space at its
# end: a name completed whole is followed by a space, a folder by nothing).
lines=(
  # The list inside an input folder typed with a backslash or quotes.
  'arcmerge out\ dir/ F|arcmerge out\ dir/ FileList.txt_'
  'arcmerge "out dir/" F|arcmerge "out dir/" FileList.txt_'
  "arcmerge 'out dir'/ F|arcmerge 'out dir'/ FileList.txt_"
  'arcmerge out2/ m|arcmerge out2/ my\ list.txt_'
  'arcmerge out2/ "m|arcmerge out2/ "my list.txt"_'
  'arcmerge out2/ s|arcmerge out2/ sub/'
  'arcmerge out2 m|arcmerge out2 my\ list.txt_'
  'arcmerge out2 s|arcmerge out2 sub/'
  'arcmerge ~/games/ l|arcmerge ~/games/ list.txt_'
  'arcmerge out2/ x.txt g|arcmerge out2/ x.txt game.pac_'
  # Brackets are characters of a name, not a pattern.
  'arcsplit x|arcsplit x'
  'arcsplit x[|arcsplit x\[1\].pac_'
  'arcsplit x1|arcsplit x1.pac_'
  # Quotes in names, quoting begun by the user.
  "arcsplit it|arcsplit it\\'s.pac_"
  "arcsplit 'it|arcsplit 'it'\\''s.pac'_"
  'arcsplit sa|arcsplit say\ \"hi\".pac_'
  'arcsplit a:|arcsplit a:b.pac_'
  'arcsplit GA|arcsplit GAME2.PAC_'
  # The home folder and a variable stay as typed.
  'arcsplit ~/ga|arcsplit ~/games/'
  'arcsplit ~/games/g|arcsplit ~/games/game.pac_'
  'arcsplit $HOME/games/g|arcsplit $HOME/games/game.pac_'
  # arclist's folder argument.
  'arclist game.pac su|arclist game.pac sub/'
  'arclist game.pac out\ |arclist game.pac out\ dir/'
  'arclist game.pac "out d|arclist game.pac "out dir"/'
  'arclist --v|arclist --version_'
  'arcsplit game.pac --p|arcsplit game.pac --parents_'
  'arcsplit -p g|arcsplit -p game.pac_'
)
for entry in "${lines[@]}"; do
  typed="${entry%%|*}"
  want="${entry#*|}"
  want="${want%_} "
  [[ ${entry#*|} == *_ ]] || want="${want% }"
  got="$(after_tab "$typed")"
  if [ "$got" != "$want" ]; then
    echo "FAIL: typed '$typed' and Tab: the line is '$got', expected '$want'"
    failures=1
  fi
done

# Nothing the completion did printed an error on the terminal.
screen="$(tmux -S "$sock" capture-pane -p -S -)"
if grep -E '^bash: |_arctools|arctools\.bash' <<<"$screen"; then
  echo "FAIL: the terminal shows the errors above"
  failures=1
fi

[ "$failures" -eq 0 ] && echo "completion: all checks passed"
exit "$failures"
