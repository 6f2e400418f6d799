#!/usr/bin/env bash
# The README's recipe that writes a file list from a folder ("Pack a new
# folder"), run as it stands on a tree of our own: files in sub-folders,
# names with spaces, an empty file and an old FileList.txt in the folder. The
# list it writes names every file once, in sorted order, with spaces written
# as "~" and not the list itself; arcmerge packs it with exit 0, and
# arcsplit --parents unpacks every file with data back, byte for byte.
#   bash readme_recipe_test.sh <README.md> <folder holding the three programs>
set -euo pipefail
readme="$1"
bin="$(cd "$2" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The first ```sh block under "### Pack a new folder".
awk '
  /^#+ / { inside = ($0 == "### Pack a new folder") }
  inside && /^```sh$/ && !done { copying = 1; next }
  copying && /^```$/ { copying = 0; done = 1; next }
  copying { print }
' "$readme" >"$work/recipe.sh"
grep -q 'FileList.txt' "$work/recipe.sh" || { echo "FAIL: no recipe found in $readme"; exit 1; }

mkdir -p "$work/in/sub dir/deeper" "$work/in/docs"
printf 'a' >"$work/in/a.txt"
printf 'hello' >"$work/in/read me"
printf 'deep' >"$work/in/sub dir/deeper/two words.bin"
printf 'manual' >"$work/in/docs/guide.md"
: >"$work/in/empty"
printf 'stale 1 2 3\n' >"$work/in/FileList.txt"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
(cd "$work" && PATH="$bin:$PATH" bash -euo pipefail recipe.sh >recipe.out) ||
  fail "the recipe exited with $?: $(cat "$work/recipe.out")"

want="a.txt 0 0 0
docs/guide.md 0 0 0
empty 0 0 0
read~me 0 0 0
sub~dir/deeper/two~words.bin 0 0 0"
[ "$(cat "$work/in/FileList.txt")" = "$want" ] ||
  fail "the list written is:"$'\n'"$(cat "$work/in/FileList.txt")"$'\n'"expected:"$'\n'"$want"
[ -f "$work/new.pac" ] || fail "the recipe packed no new.pac"

mkdir "$work/out"
"$bin/arcsplit" --parents "$work/new.pac" "$work/out" >"$work/split.out" ||
  fail "arcsplit --parents exited with $?: $(cat "$work/split.out")"
for file in a.txt "read me" "sub dir/deeper/two words.bin" docs/guide.md; do
  cmp -s "$work/in/$file" "$work/out/$file" || fail "'$file' did not come back"
done
[ ! -e "$work/out/empty" ] || fail "the empty file came back as a file, not an entry without data"
cmp -s "$work/in/FileList.txt" "$work/out/FileList.txt" || fail "the unpacked list differs"

[ "$failures" -eq 0 ] || exit 1
echo "README recipe: the list of a folder, packed and unpacked again"
