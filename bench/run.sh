#!/usr/bin/env bash
# Benchmarks arcsplit and arcmerge against GNU tar and against the whole-file
# floor of their design (dd reading a whole file into one buffer and writing it
# with one write), and prints a markdown table.
#
#   bash bench/run.sh            # 8 runs of every measurement
#   RUNS=10 bash bench/run.sh    # more runs (an even count keeps the orders even)
#
# It configures and builds a Release build in build/bench, makes its data in a
# scratch folder under /tmp (removed on exit) and times warm-cache runs: the
# data is written and read once before timing and no cache is dropped. Every
# ratio compares runs made side by side in this same invocation, interleaved
# (tool, reference, tool, reference...) so that a change of load hits both;
# the ratio shown is the median of the per-run ratios, of wall time and of CPU
# time (user + system, less sensitive to other load on the machine). Before
# every timed command its output is removed and written data is flushed with
# sync (both untimed), so tools and references all write into fresh files and
# none pays for the writeback of another. For (b) the table also times the
# least work each design allows, in raw system calls (bench/floor_*.cpp), to
# show what the design itself costs against tar.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/bench
RUNS=${RUNS:-8}
if ! [[ $RUNS =~ ^[0-9]+$ ]] || ((RUNS < 5)); then
    echo "RUNS must be a whole number of at least 5" >&2
    exit 2
fi

MIB=$((1024 * 1024))
BIG_FILES=8
BIG_SIZE=$((64 * MIB))
SMALL_FILES=20000
SMALL_SIZE=4096
DIR_ENTRIES_HALF=500000
DIR_ENTRIES_FULL=1000000

log() { echo "$*" >&2; }

# ---- tools -----------------------------------------------------------------
if [[ ! -x /usr/bin/time ]]; then
    log "Installing GNU time (needed for peak memory)..."
    if [[ $(id -u) -eq 0 ]]; then
        apt-get update -qq >/dev/null && apt-get install -y -qq time >/dev/null
    else
        sudo apt-get update -qq >/dev/null && sudo apt-get install -y -qq time >/dev/null
    fi
fi
CXX=${CXX:-c++}
for tool in cmake "$CXX" tar dd perl split head cmp; do
    command -v "$tool" >/dev/null || { log "missing tool: $tool"; exit 2; }
done

# ---- build -----------------------------------------------------------------
log "Building Release in $BUILD..."
generator=()
if [[ ! -f $BUILD/CMakeCache.txt ]] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DARCTOOLS_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j 2 >/dev/null
ARCSPLIT=$BUILD/arcsplit
ARCMERGE=$BUILD/arcmerge
[[ -x $ARCSPLIT && -x $ARCMERGE ]] || { log "build produced no programs"; exit 2; }

SCRATCH=$(mktemp -d /tmp/arcbench.XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT
trap 'exit 130' INT TERM
cd "$SCRATCH"
"$CXX" -O2 -std=c++17 -o floor_split "$ROOT/bench/floor_split.cpp"
"$CXX" -O2 -std=c++17 -o floor_merge "$ROOT/bench/floor_merge.cpp"

# ---- timing ----------------------------------------------------------------
# timed NAME CMD...: flushes written data, then runs CMD under /usr/bin/time
# and appends its wall time in seconds to NAME.t, its CPU time (user +
# system) to NAME.c and its peak resident set (KiB) to NAME.m. Stops the
# benchmark when CMD fails.
timed() {
    local name=$1
    shift
    local start end user system peak
    sync
    start=${EPOCHREALTIME/./}
    if ! /usr/bin/time -f '%U %S %M' -o "$name.usage" "$@" >/dev/null; then
        log "command failed: $*"
        exit 1
    fi
    end=${EPOCHREALTIME/./}
    echo "$(((end - start) / 1000000)).$(printf %06d $(((end - start) % 1000000)))" >>"$name.t"
    read -r user system peak < <(tail -n 1 "$name.usage")
    awk -v u="$user" -v s="$system" 'BEGIN { print u + s }' >>"$name.c"
    echo "$peak" >>"$name.m"
}

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# ratio A B KIND: median of the per-run ratios of A's and B's times of one
# kind (t: wall, c: CPU), line i against line i.
ratio() {
    paste "$1.$3" "$2.$3" | awk '{ print ($2 > 0) ? $1 / $2 : "nan" }' >"$1.$2.$3.r"
    median "$1.$2.$3.r"
}
maxof() { sort -g "$1" | tail -n 1; }

# ---- data ------------------------------------------------------------------
log "Writing data in $SCRATCH..."
# (a) 8 files of 64 MiB.
mkdir big
big_names=()
for ((i = 0; i < BIG_FILES; i++)); do
    head -c "$BIG_SIZE" /dev/urandom >"big/f$i.bin"
    echo "f$i.bin $i 0 $((i * 7))" >>big/FileList.txt
    big_names+=("f$i.bin")
done
# (b) 20,000 files of 4 KiB.
mkdir small
head -c $((SMALL_FILES * SMALL_SIZE)) /dev/urandom | split -b "$SMALL_SIZE" -a 5 -d - small/s
(cd small && ls s*) >small.names
awk '{ print $1, NR, 0, 1 }' small.names >small/FileList.txt

# (c) archives whose entries carry no data: header, directory, end marker.
make_directory_archive() {
    perl -e '
        my ($count, $out) = @ARGV;
        my $dir = "";
        for my $i (0 .. $count - 1) {
            $dir .= pack("Z* V5", sprintf("entry%07d.dat", $i), $i, 0, 0, $i * 3, 7);
        }
        my $dataOffset = 20 + length($dir) + 4;
        open(my $fh, ">:raw", $out) or die "$out: $!";
        print $fh "PACK", pack("V4", $dataOffset, 0, $dataOffset, $count), $dir, pack("V", 0);
        close($fh) or die "$out: $!";
    ' "$1" "$2"
}
make_directory_archive "$DIR_ENTRIES_HALF" half.pac
make_directory_archive "$DIR_ENTRIES_FULL" full.pac

# The archives and tar files of the same files, made by the tools themselves;
# this also checks that the round trip gives the files back.
"$ARCMERGE" big/ FileList.txt big.pac >/dev/null
"$ARCMERGE" small/ FileList.txt small.pac >/dev/null
tar -cf big.tar -C big "${big_names[@]}"
tar -cf small.tar -C small -T small.names
mkdir check
"$ARCSPLIT" big.pac check/ >/dev/null
for name in "${big_names[@]}"; do cmp -s "big/$name" "check/$name" || { log "round trip differs: $name"; exit 1; }; done
cmp -s big/FileList.txt check/FileList.txt || { log "round trip differs: FileList.txt"; exit 1; }
rm -rf check
mkdir check
./floor_split small.pac check/
cmp -s small/FileList.txt check/FileList.txt || { log "floor_split wrote another list"; exit 1; }
rm -rf check
sync  # written data reaches the disk now, not during the timed runs

BIG_PAC_SIZE=$(stat -c %s big.pac)
FLOOR_SIZE=$((BIG_FILES * BIG_SIZE))

# The floor of arcmerge: each input read whole and appended with one write,
# then the whole output read back with one read and written once.
{
    for name in "${big_names[@]}"; do
        echo "dd if=big/$name of=floor_merge.data bs=$BIG_SIZE count=1 iflag=fullblock oflag=append conv=notrunc status=none"
    done
    echo "dd if=floor_merge.data of=floor_merge.pac bs=$FLOOR_SIZE count=1 iflag=fullblock status=none"
} >merge_floor.sh

fresh() { rm -rf "$@"; }

# in_folder NAME FOLDER CMD...: times CMD writing into a new, empty FOLDER,
# then removes it. to_files NAME "FILES" CMD...: times CMD, then removes the
# files it wrote. Removing at once keeps the next sync short: the data of a
# removed file never has to reach the disk.
in_folder() {
    local name=$1 folder=$2
    shift 2
    fresh "$folder"
    mkdir "$folder"
    timed "$name" "$@"
    fresh "$folder"
}
to_files() {
    local name=$1 files=$2
    shift 2
    # shellcheck disable=SC2086 # a list of plain file names
    fresh $files
    timed "$name" "$@"
    # shellcheck disable=SC2086
    fresh $files
}

# Every timed step, in the order of a round: each tool next to its references.
# The short (c) pair runs twice a round, for twice the samples.
# $P prefixes the names, so that the warm-up round is kept apart.
P=
step_a_split() { in_folder "${P}a_split" a_out "$ARCSPLIT" big.pac a_out/; }
step_a_floor() { to_files "${P}a_floor" a_floor.out dd if=big.pac of=a_floor.out bs="$BIG_PAC_SIZE" count=1 iflag=fullblock status=none; }
step_a_tarx() { in_folder "${P}a_tarx" a_tar tar -xf big.tar -C a_tar; }
step_m_merge() { to_files "${P}m_merge" merged.pac "$ARCMERGE" big/ FileList.txt merged.pac; }
step_m_floor() { to_files "${P}m_floor" "floor_merge.data floor_merge.pac" bash -e merge_floor.sh; }
step_m_tarc() { to_files "${P}m_tarc" c.tar tar -cf c.tar -C big "${big_names[@]}"; }
step_b_split() { in_folder "${P}b_split" b_out "$ARCSPLIT" small.pac b_out/; }
step_b_tarx() { in_folder "${P}b_tarx" b_tar tar -xf small.tar -C b_tar; }
step_b_merge() { to_files "${P}b_merge" smallm.pac "$ARCMERGE" small/ FileList.txt smallm.pac; }
step_b_tarc() { to_files "${P}b_tarc" smallc.tar tar -cf smallc.tar -C small -T small.names; }
step_b_floor_split() { in_folder "${P}b_floor_split" b_floor ./floor_split small.pac b_floor/; }
step_b_floor_merge() { to_files "${P}b_floor_merge" floorm.pac ./floor_merge small/ small.names floorm.pac; }
step_c_half() { in_folder "${P}c_half" c_out "$ARCSPLIT" half.pac c_out/; }
step_c_full() { in_folder "${P}c_full" c_out "$ARCSPLIT" full.pac c_out/; }
STEPS=(step_a_split step_a_floor step_a_tarx step_m_merge step_m_floor step_m_tarc
    step_b_split step_b_tarx step_b_merge step_b_tarc step_b_floor_split step_b_floor_merge
    step_c_half step_c_full step_c_half step_c_full)

# round PREFIX forward|backward: every step once. Which command runs first
# matters on this kind of virtual machine: memory that a command frees is
# cheap for the next one to touch, while memory left free for a while has
# been handed back to the host and costs a fault there. So the rounds run
# forwards and backwards in turn, and each tool goes before and after its
# references equally often.
round() {
    local i
    P=$1
    if [[ $2 == forward ]]; then
        for ((i = 0; i < ${#STEPS[@]}; i++)); do "${STEPS[i]}"; done
    else
        for ((i = ${#STEPS[@]} - 1; i >= 0; i--)); do "${STEPS[i]}"; done
    fi
}

# An untimed warm-up round, so each timed run finds the same warm page cache.
log "Warming up..."
round warm_ forward

LOAD_BEFORE=$(cut -d ' ' -f 1-3 /proc/loadavg)
for ((run = 1; run <= RUNS; run++)); do
    log "Run $run of $RUNS..."
    if ((run % 2)); then round "" forward; else round "" backward; fi
done
LOAD_AFTER=$(cut -d ' ' -f 1-3 /proc/loadavg)

# ---- report ----------------------------------------------------------------
verdict() {
    if [[ $2 == - ]]; then echo -; return; fi
    awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "yes" : "**no**" }'
}
row() {  # case, tool name, tool file, reference name, reference file, target
    local r c target="-"
    r=$(ratio "$3" "$5" t)
    c=$(ratio "$3" "$5" c)
    [[ $6 == - ]] || target="<= $6"
    log "$1, $2 / $4, per-run wall ratios: $(tr '\n' ' ' <"$3.$5.t.r")"
    printf '| %s | %s | %.3f | %s | %.3f | %.2f | %.2f | %s | %s |\n' "$1" "$2" \
        "$(median "$3.t")" "$4" "$(median "$5.t")" "$r" "$c" "$target" "$(verdict "$r" "$6")"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
memrow() {  # tool, rss file, limit in bytes, what the limit is
    local peak limit
    peak=$(maxof "$2.m")
    limit=$(($3 / 1024))
    printf '| %s | %s | %s (%s) | %s |\n' "$1" "$(mib "$peak")" "$(mib "$limit")" "$4" \
        "$(verdict "$peak" "$limit")"
}

echo "Release build, warm page cache, medians of $RUNS interleaved runs; a ratio is the median of the per-run ratios of wall time (the target applies to it) or of CPU time (user + system)."
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r); load average $LOAD_BEFORE before, $LOAD_AFTER after."
echo
echo "| Case | Tool | Wall median (s) | Reference | Wall median (s) | Ratio | CPU ratio | Target | Met |"
echo "|---|---|---:|---|---:|---:|---:|---:|---|"
row "(a) 8 x 64 MiB" "arcsplit" a_split "dd floor (one read, one write)" a_floor 1.1
row "(a) 8 x 64 MiB" "arcsplit" a_split "tar -xf" a_tarx "-"
row "(a) 8 x 64 MiB" "arcmerge" m_merge "dd floor (8 appends, read back, write)" m_floor 1.1
row "(a) 8 x 64 MiB" "arcmerge" m_merge "tar -cf" m_tarc "-"
row "(b) 20,000 x 4 KiB" "arcsplit" b_split "tar -xf" b_tarx 0.8
row "(b) 20,000 x 4 KiB" "arcmerge" b_merge "tar -cf" b_tarc 1.5
row "(b) 20,000 x 4 KiB" "floor of the extractor's design" b_floor_split "tar -xf" b_tarx "-"
row "(b) 20,000 x 4 KiB" "floor of the builder's design" b_floor_merge "tar -cf" b_tarc "-"
row "(c) directory only" "arcsplit, 1,000,000 entries" c_full "arcsplit, 500,000 entries" c_half 2.2
echo
echo "| Peak memory on (a) | Max RSS (MiB) | Limit (MiB) | Met |"
echo "|---|---:|---:|---|"
memrow arcsplit a_split $((BIG_PAC_SIZE + 16 * MIB)) "archive + 16 MiB"
memrow arcmerge m_merge $((BIG_PAC_SIZE + BIG_SIZE + 16 * MIB)) "archive + largest input + 16 MiB"
printf '| dd floor of arcsplit (for scale) | %s | - | - |\n' "$(mib "$(maxof a_floor.m)")"
