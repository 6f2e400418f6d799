#!/usr/bin/env bash
# Builds the three tools, makes a small sample folder and file list, packs it,
# unpacks the archive, packs the unpacked folder again and shows that the two
# archives are identical. Installs the packages it needs when they are
# missing (scripts/packages.sh tools); needs no test framework. Everything it
# writes stays under build/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/packages.sh tools
cmake --preset tools >/dev/null
cmake --build --preset tools
bin=build/tools
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/sample" "$demo/unpacked"

# A sample of our own: text, a name with spaces, binary bytes and an entry
# whose file is absent (an entry without data: arcmerge reports the missing
# file and records the entry with offset 0 and length 0).
printf 'Hello from the sample archive.\n' > "$demo/sample/hello.txt"
printf 'spaces are written as ~ in the list\n' > "$demo/sample/notes with spaces.txt"
printf '\x00\x01\x02\r\n\x1a\xfe\xff' > "$demo/sample/bytes.bin"
cat > "$demo/sample/FileList.txt" <<'LIST'
hello.txt 1 2 3
notes~with~spaces.txt 10 20 30
bytes.bin 4294967295 0 7
not-here.dat 5 6 7
LIST

echo "== arcmerge: pack the sample"
"$bin/arcmerge" "$demo/sample/" FileList.txt "$demo/first.pac"
echo "== arcsplit: unpack it"
"$bin/arcsplit" "$demo/first.pac" "$demo/unpacked/"
echo "== the file list it wrote"
cat "$demo/unpacked/FileList.txt"
echo "== arcmerge: pack the unpacked folder again"
"$bin/arcmerge" "$demo/unpacked/" FileList.txt "$demo/second.pac"
echo "== compare"
cmp "$demo/first.pac" "$demo/second.pac"
echo "The two archives are identical ($(wc -c < "$demo/first.pac") bytes)."
