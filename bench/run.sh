#!/usr/bin/env bash
# Benchmarks arcsplit and arcmerge against GNU tar and against cp of the
# archive (the kernel copying the same bytes in one call, the floor of a tool
# that streams each entry from the archive), and prints a markdown table;
# then cases (a), (b) and (e) again in memory (a tmpfs) against their floors:
# cp and cat, and the floor programs in bench/ (see "in memory" below).
#
#   bash bench/run.sh            # 8 runs of every measurement
#   RUNS=10 bash bench/run.sh    # more runs (an even count keeps the orders even)
#   ARCTOOLS_THREADS=1 bash bench/run.sh   # the tools on one thread (or 2, 4...)
#   CASES="a f" bash bench/run.sh          # only these cases (see below)
#
# The cases: (a) 8 files of 64 MiB, (b) 20,000 files of 4 KiB, (e) 100,000
# files of 64 bytes in 100 folders, (c) archives of 500,000 and 1,000,000
# entries without data, (d) hostile archives for arclist, and (f) 56 distinct
# files of 64 MiB, 3.5 GiB, near the format's 4 GiB limit. CASES picks them;
# by default every one but (f), which takes about 15 minutes more and 15 GiB
# of scratch space: CASES="a b c d e f" runs all of them.
#
# It configures and builds a Release build in build/bench, makes its data in a
# scratch folder under /tmp (removed on exit) and times warm-cache runs: the
# data is written and read once before timing and no cache is dropped. Every
# ratio compares runs made side by side in this same invocation, interleaved
# (tool, reference, tool, reference...) so that a change of load hits both;
# the ratio shown is the median of the per-run ratios, of wall time and of CPU
# time (user + system, less sensitive to other load on the machine).
#
# Every command writes into a fresh output: the previous output is removed
# before the run and the new one right after it (both untimed), the same way
# for tool and reference. Each measurement is made in two ways, in the same
# rounds:
#   as used   each command straight after the previous one, as the tools are
#             used from a shell or a script;
#   flushed   written data flushed with sync (untimed) before each command,
#             so that no command runs while the disk is busy with another's
#             metadata.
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
TINY_FILES=100000
TINY_SIZE=64
TINY_FOLDERS=100
DIR_ENTRIES_HALF=500000
DIR_ENTRIES_FULL=1000000
LARGE_FILES=56
LARGE_SIZE=$((64 * MIB))
RSS_LIMIT_MIB=16
CASES=${CASES:-a b c d e}
for case in $CASES; do
    [[ $case == [abcdef] ]] || { echo "CASES: unknown case $case (a to f)" >&2; exit 2; }
done
has() { [[ " $CASES " == *" $1 "* ]]; }

log() { echo "$*" >&2; }

# ---- tools -----------------------------------------------------------------
# GNU time for peak memory, and the build tools, from scripts/packages.sh.
bash "$ROOT/scripts/packages.sh" bench >&2
for tool in cmake tar cp perl split head diff; do
    command -v "$tool" >/dev/null || { log "missing tool: $tool"; exit 2; }
done

# ---- build -----------------------------------------------------------------
log "Building Release in $BUILD..."
generator=()
if [[ ! -f $BUILD/CMakeCache.txt ]] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
build_log=$(mktemp /tmp/arcbench-build.XXXXXX)
if ! { cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DARCTOOLS_TESTS=OFF -DARCTOOLS_BENCH=ON && cmake --build "$BUILD" -j 2; } >"$build_log" 2>&1; then
    cat "$build_log" >&2
    rm -f "$build_log"
    log "the build failed"
    exit 2
fi
rm -f "$build_log"
ARCSPLIT=$BUILD/arcsplit
ARCMERGE=$BUILD/arcmerge
ARCLIST=$BUILD/arclist
FLOOR_SPLIT=$BUILD/bench/floor_split
FLOOR_MERGE=$BUILD/bench/floor_merge
[[ -x $ARCSPLIT && -x $ARCMERGE && -x $FLOOR_SPLIT && -x $FLOOR_MERGE ]] ||
    { log "build produced no programs"; exit 2; }

SCRATCH=$(mktemp -d /tmp/arcbench.XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT
trap 'exit 130' INT TERM
cd "$SCRATCH"

# ---- timing ----------------------------------------------------------------
# timed NAME CMD...: flushes written data when FLUSH is 1, then runs CMD under
# /usr/bin/time and appends its wall time in seconds to NAME.t, its CPU time
# (user + system) to NAME.c and its peak resident set (KiB) to NAME.m. Stops
# the benchmark when CMD fails. Its standard error goes into NAME.err, shown
# when it fails: never a terminal, so the tools draw no status line, as in a
# script, whoever runs the benchmark.
FLUSH=1
timed() {
    local name=$1
    shift
    local start end user system peak
    if ((FLUSH)); then sync; fi
    start=${EPOCHREALTIME/./}
    if ! /usr/bin/time -f '%U %S %M' -o "$name.usage" "$@" >/dev/null 2>"$name.err"; then
        cat "$name.err" >&2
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
maxof() { cat "$@" | sort -g | tail -n 1; }

# ---- data ------------------------------------------------------------------
log "Writing data in $SCRATCH..."
# files_of FOLDER COUNT SIZE: COUNT files of SIZE random bytes, f0.bin and
# on, and their list (FOLDER/FileList.txt) and names (FOLDER.names).
files_of() {
    local folder=$1 count=$2 size=$3 i
    mkdir "$folder"
    for ((i = 0; i < count; i++)); do
        head -c "$size" /dev/urandom >"$folder/f$i.bin"
        echo "f$i.bin $i 0 $((i * 7))" >>"$folder/FileList.txt"
        echo "f$i.bin" >>"$folder.names"
    done
}
# (a) 8 files of 64 MiB.
if has a; then files_of big "$BIG_FILES" "$BIG_SIZE"; fi
# (f) 56 distinct files of 64 MiB, 3.5 GiB.
if has f; then files_of large "$LARGE_FILES" "$LARGE_SIZE"; fi
# (b) 20,000 files of 4 KiB.
if has b; then
mkdir small
head -c $((SMALL_FILES * SMALL_SIZE)) /dev/urandom | split -b "$SMALL_SIZE" -a 5 -d - small/s
(cd small && ls s*) >small.names
awk '{ print $1, NR, 0, 1 }' small.names >small/FileList.txt
fi
# (e) 100,000 files of 64 bytes in 100 folders, and the archive of them.
if has e; then
mkdir tiny
perl -e '
    my ($files, $size, $folders) = @ARGV;
    mkdir sprintf("tiny/d%02d", $_) or die for 0 .. $folders - 1;
    open(my $names, ">", "tiny.names") or die;
    open(my $list, ">", "tiny/FileList.txt") or die;
    for my $i (0 .. $files - 1) {
        my $name = sprintf("d%02d/f%06d", $i % $folders, $i);
        open(my $fh, ">:raw", "tiny/$name") or die;
        print $fh substr(sprintf("%06d", $i) x $size, 0, $size);
        close($fh) or die;
        print $names "$name\n";
        print $list "$name $i 0 1\n";
    }
' "$TINY_FILES" "$TINY_SIZE" "$TINY_FOLDERS"
fi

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
if has c; then
    make_directory_archive "$DIR_ENTRIES_HALF" half.pac
    make_directory_archive "$DIR_ENTRIES_FULL" full.pac
fi

# The archives and tar files of the same files, made by the tools themselves,
# with the files in the order of the list.
for case_folder in a:big f:large b:small e:tiny; do
    if has "${case_folder%%:*}"; then
        folder=${case_folder#*:}
        "$ARCMERGE" "$folder/" FileList.txt "$folder.pac" >/dev/null
        tar -cf "$folder.tar" -C "$folder" -T "$folder.names"
    fi
done

# with_folders FOLDER: makes the folders d00, d01... of (e) in FOLDER (arcsplit
# makes no folder; tar finds them there too).
with_folders() {
    (cd "$1" && for ((f = 0; f < TINY_FOLDERS; f++)); do mkdir "$(printf 'd%02d' "$f")"; done)
}

# Each timed pair must do the same work: arcsplit and tar -xf give back the
# same files (arcsplit also the list), arcmerge and tar -cf pack the same
# files in the same order, the directory-only archives give a list and no
# other file, and arclist lists every entry of the larger one.
check_pair() {  # folder archive.pac archive.tar names-file [with-folders]
    local folder=$1
    rm -rf check checkt
    mkdir check checkt
    if [[ ${5:-} == with-folders ]]; then with_folders check; with_folders checkt; fi
    "$ARCSPLIT" "$2" check/ >/dev/null
    tar -xf "$3" -C checkt
    diff -rq "$folder" check >/dev/null || { log "arcsplit $2 does not give back $folder/"; exit 1; }
    diff -rq -x FileList.txt "$folder" checkt >/dev/null ||
        { log "tar -xf $3 does not give back $folder/"; exit 1; }
    cut -d ' ' -f 1 "$folder/FileList.txt" | diff -q - <(tar -tf "$3") >/dev/null ||
        { log "$3 holds other files or another order than $folder/FileList.txt"; exit 1; }
    diff -q "$4" <(tar -tf "$3") >/dev/null || { log "$4 differs from $3"; exit 1; }
    rm -rf check checkt
}
if has a; then check_pair big big.pac big.tar big.names; fi
if has f; then check_pair large large.pac large.tar large.names; fi
if has b; then check_pair small small.pac small.tar small.names; fi
if has e; then check_pair tiny tiny.pac tiny.tar tiny.names with-folders; fi
for archive in half full; do
    has c || break
    rm -rf check
    mkdir check
    "$ARCSPLIT" "$archive.pac" check/ >/dev/null
    [[ $(ls check) == FileList.txt ]] || { log "$archive.pac wrote more than the list"; exit 1; }
    expected=$DIR_ENTRIES_HALF
    [[ $archive == half ]] || expected=$DIR_ENTRIES_FULL
    [[ $(wc -l <check/FileList.txt) -eq $expected ]] || { log "$archive.pac: short list"; exit 1; }
    rm -rf check
done
# arclist lists every entry of the same archive and finds it sound.
if has c; then
    "$ARCLIST" full.pac >check.txt || { log "arclist does not find full.pac sound"; exit 1; }
    [[ $(grep -c '^ *[0-9]' check.txt) -eq $DIR_ENTRIES_FULL ]] ||
        { log "arclist: short listing"; exit 1; }
    rm -f check.txt
fi
sync  # written data reaches the disk now, not during the timed runs

fresh() { rm -rf "$@"; }

# in_folder NAME FOLDER CMD...: times CMD writing into a new, empty FOLDER,
# then removes it. to_files NAME "FILES" CMD...: times CMD, then removes the
# files it wrote. Removing at once keeps the next command clear of this
# one's data: a removed file's data never has to reach the disk.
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

# Every timed step, in the order of a round: each tool next to its
# references. The short (c) pair runs twice a round, for twice the samples.
# tar runs with its defaults, as the targets name it: tar -xf also sets each
# file's time and mode (and, run as root, its owner), which arcsplit does not.
# $P prefixes the names (so that the warm-up round is kept apart) and $M the
# way of timing (f_ flushed, u_ as used).
P=
M=
step_a_split() { in_folder "${P}${M}a_split" a_out "$ARCSPLIT" big.pac a_out/; }
step_a_cp() { in_folder "${P}${M}a_cp" a_cp cp big.pac a_cp/; }
step_a_tarx() { in_folder "${P}${M}a_tarx" a_tar tar -xf big.tar -C a_tar; }
step_m_merge() { to_files "${P}${M}m_merge" merged.pac "$ARCMERGE" big/ FileList.txt merged.pac; }
step_m_tarc() { to_files "${P}${M}m_tarc" c.tar tar -cf c.tar -C big -T big.names; }
step_f_split() { in_folder "${P}${M}f_split" f_out "$ARCSPLIT" large.pac f_out/; }
step_f_cp() { in_folder "${P}${M}f_cp" f_cp cp large.pac f_cp/; }
step_f_tarx() { in_folder "${P}${M}f_tarx" f_tar tar -xf large.tar -C f_tar; }
step_f_merge() { to_files "${P}${M}f_merge" largem.pac "$ARCMERGE" large/ FileList.txt largem.pac; }
step_f_tarc() { to_files "${P}${M}f_tarc" largec.tar tar -cf largec.tar -C large -T large.names; }
# in_tree NAME FOLDER CMD...: as in_folder, with the folders of (e) made first.
in_tree() {
    local name=$1 folder=$2
    shift 2
    fresh "$folder"
    mkdir "$folder"
    with_folders "$folder"
    timed "$name" "$@"
    fresh "$folder"
}
step_b_split() { in_folder "${P}${M}b_split" b_out "$ARCSPLIT" small.pac b_out/; }
step_b_tarx() { in_folder "${P}${M}b_tarx" b_tar tar -xf small.tar -C b_tar; }
step_b_merge() { to_files "${P}${M}b_merge" smallm.pac "$ARCMERGE" small/ FileList.txt smallm.pac; }
step_b_tarc() { to_files "${P}${M}b_tarc" smallc.tar tar -cf smallc.tar -C small -T small.names; }
step_e_split() { in_tree "${P}${M}e_split" e_out "$ARCSPLIT" tiny.pac e_out/; }
step_e_tarx() { in_tree "${P}${M}e_tarx" e_tar tar -xf tiny.tar -C e_tar; }
step_e_merge() { to_files "${P}${M}e_merge" tinym.pac "$ARCMERGE" tiny/ FileList.txt tinym.pac; }
step_e_tarc() { to_files "${P}${M}e_tarc" tinyc.tar tar -cf tinyc.tar -C tiny -T tiny.names; }
step_c_half() { in_folder "${P}${M}c_half" c_out "$ARCSPLIT" half.pac c_out/; }
step_c_full() { in_folder "${P}${M}c_full" c_out "$ARCSPLIT" full.pac c_out/; }
# arclist writes its listing into a file, as arcsplit writes its file list.
step_c_list() {
    to_files "${P}${M}c_list" c_list.txt sh -c 'exec "$0" full.pac >c_list.txt' "$ARCLIST"
}
STEPS=()
if has a; then STEPS+=(step_a_split step_a_cp step_a_tarx step_m_merge step_m_tarc); fi
if has f; then STEPS+=(step_f_split step_f_cp step_f_tarx step_f_merge step_f_tarc); fi
if has b; then STEPS+=(step_b_split step_b_tarx step_b_merge step_b_tarc); fi
if has e; then STEPS+=(step_e_split step_e_tarx step_e_merge step_e_tarc); fi
if has c; then
    STEPS+=(step_c_half step_c_full step_c_list step_c_half step_c_full step_c_list)
fi
# A round runs every step flushed, then every step as used.
ROUND=()
for step in "${STEPS[@]}"; do ROUND+=("f_ $step"); done
for step in "${STEPS[@]}"; do ROUND+=("u_ $step"); done

run_step() {  # "MODE STEP"
    local step
    read -r M step <<<"$1"
    if [[ $M == f_ ]]; then FLUSH=1; else FLUSH=0; fi
    "$step"
}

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
        for ((i = 0; i < ${#ROUND[@]}; i++)); do run_step "${ROUND[i]}"; done
    else
        for ((i = ${#ROUND[@]} - 1; i >= 0; i--)); do run_step "${ROUND[i]}"; done
    fi
}

# timed_rounds LABEL: an untimed warm-up round, so each timed run finds the
# same warm page cache, then RUNS rounds of ROUND, forwards and backwards in
# turn; the load average before and after in LOAD_BEFORE and LOAD_AFTER.
timed_rounds() {
    local started=$SECONDS
    log "${1}warming up..."
    round warm_ forward
    LOAD_BEFORE=$(cut -d ' ' -f 1-3 /proc/loadavg)
    for ((run = 1; run <= RUNS; run++)); do
        log "${1}run $run of $RUNS..."
        if ((run % 2)); then round "" forward; else round "" backward; fi
    done
    LOAD_AFTER=$(cut -d ' ' -f 1-3 /proc/loadavg)
    log "${1}timed rounds took $((SECONDS - started)) s."
}
timed_rounds ""

# ---- report ----------------------------------------------------------------
verdict() {
    if [[ $2 == - ]]; then echo -; return; fi
    awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "yes" : "**no**" }'
}
row() {  # case, tool name, tool file, reference name, reference file, target
    local r c target="-" kind
    for kind in t c; do
        if [[ ! -s $3.$kind || ! -s $5.$kind ]] ||
            (($(wc -l <"$3.$kind") != $(wc -l <"$5.$kind"))); then
            log "no pairs of timings for $3 and $5"
            exit 1
        fi
    done
    r=$(ratio "$3" "$5" t)
    c=$(ratio "$3" "$5" c)
    [[ $6 == - ]] || target="<= $6"
    log "$1, $2 / $4, per-run wall ratios: $(tr '\n' ' ' <"$3.$5.t.r")"
    printf '| %s | %s | %.3f | %s | %.3f | %.2f | %.2f | %s | %s |\n' "$1" "$2" \
        "$(median "$3.t")" "$4" "$(median "$5.t")" "$r" "$c" "$target" "$(verdict "$r" "$6")"
}
rows() {  # mode prefix, mode name
    local m=$1 how=$2
    if has a; then
        row "(a) 8 x 64 MiB, $how" "arcsplit" "${m}a_split" "tar -xf" "${m}a_tarx" 0.5
        row "(a) 8 x 64 MiB, $how" "arcsplit" "${m}a_split" "cp of the archive" "${m}a_cp" 1.6
        row "(a) 8 x 64 MiB, $how" "arcmerge" "${m}m_merge" "tar -cf" "${m}m_tarc" 0.7
    fi
    if has f; then
        row "(f) 56 x 64 MiB, 3.5 GiB, $how" "arcsplit" "${m}f_split" "tar -xf" "${m}f_tarx" 0.8
        row "(f) 56 x 64 MiB, 3.5 GiB, $how" "arcsplit" "${m}f_split" "cp of the archive" \
            "${m}f_cp" 1.1
        row "(f) 56 x 64 MiB, 3.5 GiB, $how" "arcmerge" "${m}f_merge" "tar -cf" "${m}f_tarc" 0.8
    fi
    if has b; then
        row "(b) 20,000 x 4 KiB, $how" "arcsplit" "${m}b_split" "tar -xf" "${m}b_tarx" 0.55
        row "(b) 20,000 x 4 KiB, $how" "arcmerge" "${m}b_merge" "tar -cf" "${m}b_tarc" 0.6
    fi
    if has e; then
        row "(e) 100,000 x 64 B in 100 folders, $how" "arcsplit" "${m}e_split" "tar -xf" \
            "${m}e_tarx" 0.6
        row "(e) 100,000 x 64 B in 100 folders, $how" "arcmerge" "${m}e_merge" "tar -cf" \
            "${m}e_tarc" 0.5
    fi
    if has c; then
        row "(c) directory only, $how" "arcsplit, 1,000,000 entries" "${m}c_full" \
            "arcsplit, 500,000 entries" "${m}c_half" 2.2
        row "(c) directory only, $how" "arclist, 1,000,000 entries" "${m}c_list" \
            "arcsplit, 1,000,000 entries" "${m}c_full" -
    fi
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
memrow() {  # command, name of its timings (both ways of timing are taken), limit in MiB or -
    local peak
    peak=$(maxof "f_$2.m" "u_$2.m")
    if [[ $3 == - ]]; then
        printf '| %s | %s | - | - |\n' "$1" "$(mib "$peak")"
    else
        printf '| %s | %s | %s | %s |\n' "$1" "$(mib "$peak")" "$3" "$(verdict "$peak" $(($3 * 1024)))"
    fi
}

echo "Release build, warm page cache, medians of $RUNS interleaved runs; a ratio is the median of the per-run ratios of wall time (the target applies to it) or of CPU time (user + system). As used: each command straight after the previous one; flushed: sync before each command."
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r); load average $LOAD_BEFORE before, $LOAD_AFTER after."
echo
echo "| Case | Tool | Wall median (s) | Reference | Wall median (s) | Ratio | CPU ratio | Target | Met |"
echo "|---|---|---:|---|---:|---:|---:|---:|---|"
rows u_ "as used"
rows f_ "flushed"
memtable() {  # case letter, label, arcsplit's timings, arcmerge's, tar -xf's, tar -cf's, cp's
    echo
    echo "| Peak memory on ($1) $2, highest of all runs | Max RSS (MiB) | Limit (MiB) | Met |"
    echo "|---|---:|---:|---|"
    memrow arcsplit "$3" "$RSS_LIMIT_MIB"
    memrow arcmerge "$4" "$RSS_LIMIT_MIB"
    memrow "tar -xf (for scale)" "$5" -
    memrow "tar -cf (for scale)" "$6" -
    memrow "cp of the archive (for scale)" "$7" -
}
if has a; then memtable a "8 x 64 MiB" a_split m_merge a_tarx m_tarc a_cp; fi
if has f; then memtable f "56 x 64 MiB" f_split f_merge f_tarx f_tarc f_cp; fi

# ---- in memory -----------------------------------------------------------------
# Cases (a), (b) and (e) again on a tmpfs (MEMORY_DIR, /dev/shm by default;
# MEMORY=0 leaves this table out), where no write-back to a disk blurs the
# figures: the table to tune against. The references are the floors: cp of
# the archive and cat of the inputs into one file for large files, and for
# many small ones the floor programs in bench/ (floor_split: create,
# copy_file_range and close per entry; floor_merge: open, read and close per
# input, gathered into 1 MiB writes), on the tools' number of threads.
# Rounds as above: interleaved, forwards and backwards in turn, one untimed
# round first.
if [[ ${MEMORY:-1} != 0 ]] && { has a || has b || has e; }; then
    THREADS=${ARCTOOLS_THREADS:-$(($(nproc) < 8 ? $(nproc) : 8))}
    MEM=$(mktemp -d "${MEMORY_DIR:-/dev/shm}/arcbench-mem.XXXXXX")
    trap 'rm -rf "$SCRATCH" "$MEM"' EXIT
    [[ $(stat -f -c %T "$MEM") == tmpfs ]] || log "warning: $MEM is not a tmpfs"
    for case_folder in a:big b:small e:tiny; do
        if has "${case_folder%%:*}"; then
            folder=${case_folder#*:}
            cp -a "$folder" "$folder.pac" "$folder.names" "$MEM/"
        fi
    done
    cd "$MEM"
    # The floors do the same work: floor_split gives back the same files,
    # floor_merge writes the archive's data area.
    data_area() { tail -c +$(($(od -An -tu4 -j12 -N4 "$1" | tr -d ' ') + 1)) "$1"; }
    for case_folder in b:small e:tiny; do
        has "${case_folder%%:*}" || continue
        folder=${case_folder#*:}
        rm -rf check && mkdir check
        [[ $folder == tiny ]] && with_folders check
        "$FLOOR_SPLIT" "$folder.pac" check/ 1
        diff -rq -x FileList.txt "$folder" check >/dev/null ||
            { log "floor_split $folder.pac does not give back $folder/"; exit 1; }
        "$FLOOR_MERGE" "$folder/" "$folder.names" check.pac 2
        cmp -s check.pac <(data_area "$folder.pac") ||
            { log "floor_merge does not write the data area of $folder.pac"; exit 1; }
        rm -rf check check.pac
    done
    BIG_INPUTS=()
    if has a; then mapfile -t BIG_INPUTS < <(sed 's|^|big/|' big.names); fi
    step_ma_split() { in_folder "${P}ma_split" ma_out "$ARCSPLIT" big.pac ma_out/; }
    step_ma_cp() { in_folder "${P}ma_cp" ma_cp cp big.pac ma_cp/; }
    step_ma_merge() { to_files "${P}ma_merge" mam.pac "$ARCMERGE" big/ FileList.txt mam.pac; }
    step_ma_cat() {
        to_files "${P}ma_cat" mac.pac sh -c 'exec cat "$@" >mac.pac' cat "${BIG_INPUTS[@]}"
    }
    step_mb_split() { in_folder "${P}mb_split" mb_out "$ARCSPLIT" small.pac mb_out/; }
    step_mb_floor_split() {
        in_folder "${P}mb_floor_split" mb_floor "$FLOOR_SPLIT" small.pac mb_floor/ "$THREADS"
    }
    step_mb_merge() { to_files "${P}mb_merge" mbm.pac "$ARCMERGE" small/ FileList.txt mbm.pac; }
    step_mb_merge1() {
        to_files "${P}mb_merge1" mbm1.pac env ARCTOOLS_THREADS=1 "$ARCMERGE" small/ FileList.txt \
            mbm1.pac
    }
    step_mb_floor_merge() {
        to_files "${P}mb_floor_merge" mbf.pac "$FLOOR_MERGE" small/ small.names mbf.pac "$THREADS"
    }
    step_me_split() { in_tree "${P}me_split" me_out "$ARCSPLIT" tiny.pac me_out/; }
    step_me_floor_split() {
        in_tree "${P}me_floor_split" me_floor "$FLOOR_SPLIT" tiny.pac me_floor/ "$THREADS"
    }
    step_me_merge() { to_files "${P}me_merge" mem.pac "$ARCMERGE" tiny/ FileList.txt mem.pac; }
    step_me_floor_merge() {
        to_files "${P}me_floor_merge" mef.pac "$FLOOR_MERGE" tiny/ tiny.names mef.pac "$THREADS"
    }
    ROUND=()
    if has a; then ROUND+=("m_ step_ma_split" "m_ step_ma_cp" "m_ step_ma_merge" "m_ step_ma_cat"); fi
    if has b; then
        ROUND+=("m_ step_mb_split" "m_ step_mb_floor_split" "m_ step_mb_merge"
            "m_ step_mb_floor_merge" "m_ step_mb_merge1")
    fi
    if has e; then
        ROUND+=("m_ step_me_split" "m_ step_me_floor_split" "m_ step_me_merge"
            "m_ step_me_floor_merge")
    fi
    timed_rounds "In memory ($MEM): "
    echo
    echo "In memory (tmpfs), the tools and the floors on $THREADS threads, medians of $RUNS interleaved runs; load average $LOAD_BEFORE before, $LOAD_AFTER after."
    echo
    echo "| Case | Tool | Wall median (s) | Reference | Wall median (s) | Ratio | CPU ratio | Target | Met |"
    echo "|---|---|---:|---|---:|---:|---:|---:|---|"
    if has a; then
        row "(a) 8 x 64 MiB" arcsplit ma_split "cp of the archive" ma_cp 1.05
        row "(a) 8 x 64 MiB" arcmerge ma_merge "cat of the inputs" ma_cat 1.1
    fi
    if has b; then
        row "(b) 20,000 x 4 KiB" arcsplit mb_split "floor_split" mb_floor_split 1.1
        row "(b) 20,000 x 4 KiB" arcmerge mb_merge "floor_merge" mb_floor_merge 1.15
        row "(b) 20,000 x 4 KiB" "arcmerge, $THREADS threads" mb_merge "arcmerge, 1 thread" \
            mb_merge1 0.95
    fi
    if has e; then
        row "(e) 100,000 x 64 B in 100 folders" arcsplit me_split "floor_split" me_floor_split 1.1
        row "(e) 100,000 x 64 B in 100 folders" arcmerge me_merge "floor_merge" me_floor_merge -
    fi
    cd "$SCRATCH"
fi

# ---- (d) hostile archives for arclist ----------------------------------------
has d || exit 0
# Archives made to be costly to list, each listed by arclist (its listing
# written into a file) and unpacked by arcsplit on the same archive, three
# runs each (HOSTILE_RUNS, 3 by default: the folders case makes and removes
# a million folders each run, minutes in all), side by side: one name of 64 KB thousands of folders deep (which
# arcsplit refuses), a 10 MiB directory of zero bytes whose count reaches past
# its end, and 1,000,000 entries each in its own folder (made, untimed, from
# arclist's FOLDER lines before each arcsplit run). The exit status of either
# tool is the verdict on the archive, not a failure of the benchmark.
log "Hostile archives for arclist..."
perl -e '
    my $n = (65536 - 20 - 21 - 4 - 2) / 2;
    my $name = ("a/" x $n) . "x";
    my $dataOffset = 20 + length($name) + 21 + 4;
    open(my $fh, ">:raw", "d_deep.pac") or die;
    print $fh "PACK", pack("V4", $dataOffset + 1, 0, $dataOffset, 1),
        pack("Z* V5", $name, 0, $dataOffset, 1, 0, 0), pack("V", 0), "d";
    close($fh) or die;
    my $s = 10 * 1024 * 1024;
    open($fh, ">:raw", "d_zero.pac") or die;
    print $fh "PACK", pack("V4", $s, 0, $s, $s - 20), "\0" x ($s - 20);
    close($fh) or die;
    my $count = 1000000;
    my $dir = "";
    my $dataOffset2 = 20 + $count * (length("d0000000/f") + 1 + 20) + 4;
    for my $i (0 .. $count - 1) {
        $dir .= pack("Z* V5", sprintf("d%07d/f", $i), 0, $dataOffset2 + $i, 1, 0, 0);
    }
    open($fh, ">:raw", "d_folders.pac") or die;
    print $fh "PACK", pack("V4", $dataOffset2 + $count, 0, $dataOffset2, $count), $dir,
        pack("V", 0), "x" x $count;
    close($fh) or die;
'
hostile_run() {  # name archive needs-folders
    local name=$1 archive=$2
    fresh d_list.txt
    FLUSH=0 timed "d_${name}_list" sh -c '"$0" "$1" d_out/ >d_list.txt || true' "$ARCLIST" "$archive"
    stat -c %s d_list.txt >>"d_${name}_list.size"
    fresh d_out
    mkdir d_out
    if [[ $3 == yes ]]; then
        sed -n 's/^FOLDER: //p' d_list.txt | (cd d_out && xargs -d '\n' mkdir -p)
    fi
    FLUSH=0 timed "d_${name}_split" sh -c '"$0" "$1" d_out/ >/dev/null || true' "$ARCSPLIT" "$archive"
    fresh d_out d_list.txt
}
HOSTILE_RUNS=${HOSTILE_RUNS:-3}
for ((run = 1; run <= HOSTILE_RUNS; run++)); do
    hostile_run deep d_deep.pac no
    hostile_run zero d_zero.pac no
    hostile_run folders d_folders.pac yes
done
hostile_row() {  # label name archive
    printf '| %s | %.1f | %.3f | %s | %.1f | %.3f | %s |\n' "$1" \
        "$(awk -v b="$(stat -c %s "$3")" 'BEGIN { print b / 1048576 }')" \
        "$(median "d_$2_list.t")" "$(mib "$(maxof "d_$2_list.m")")" \
        "$(awk -v b="$(maxof "d_$2_list.size")" 'BEGIN { printf "%.1f", b / 1048576 }')" \
        "$(median "d_$2_split.t")" "$(mib "$(maxof "d_$2_split.m")")"
}
echo
echo "| (d) Hostile archive, $HOSTILE_RUNS runs | Size (MiB) | arclist wall median (s) | arclist max RSS (MiB) | arclist output (MiB) | arcsplit wall median (s) | arcsplit max RSS (MiB) |"
echo "|---|---:|---:|---:|---:|---:|---:|"
hostile_row "one name of 64 KB, 32,757 folders deep" deep d_deep.pac
hostile_row "10 MiB of zero bytes as the directory" zero d_zero.pac
hostile_row "1,000,000 entries, each in its own folder" folders d_folders.pac
