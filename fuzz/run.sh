#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang under ASan + UBSan (the "fuzz"
# preset) and runs each of them for N seconds (default 60), one after the
# other, starting from the committed seed corpus and dictionary.
#
#   bash fuzz/run.sh [seconds]
#
# Exits non-zero on any finding: a crash, a sanitizer report, a leak, a
# timeout, an out-of-memory or a failed check. The inputs that caused it are
# left in the findings folder it prints; keep each one in
# fuzz/regressions/<harness>/ so that tests/fuzz_replay_test.cpp replays it.
#
# Environment:
#   ARCTOOLS_FUZZ_BUILD  build folder (default build/fuzz)
#   ARCTOOLS_FUZZ_OUT    folder for logs, new corpus units and findings
#                        (default: a fresh temporary folder)
#   TMPDIR               where the harnesses make their scratch folders
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ARCTOOLS_FUZZ_BUILD:-$root/build/fuzz}"
out="${ARCTOOLS_FUZZ_OUT:-$(mktemp -d "${TMPDIR:-/tmp}/arctools-fuzz-run.XXXXXX")}"
harnesses=(archive list roundtrip verdict)

echo "== Building the fuzz harnesses in $build"
(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
cmake --build "$build" -j2

failed=0
for harness in "${harnesses[@]}"; do
  work="$out/$harness"
  mkdir -p "$work/corpus" "$work/findings"
  echo "== $harness: fuzzing for $seconds s (log: $work/log.txt)"
  status=0
  # Standard output is closed (-close_fd_mask=1): the tools' own lines are
  # captured by the harness anyway. New units go to the work corpus; the
  # committed seeds are only read. The tools run with several threads, so
  # that their worker paths are fuzzed too.
  ARCTOOLS_THREADS="${ARCTOOLS_THREADS:-4}" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$build/fuzz/${harness}_fuzzer" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -close_fd_mask=1 -print_final_stats=1 \
      -dict="$root/fuzz/pac.dict" -artifact_prefix="$work/findings/" \
      "$work/corpus" "$root/fuzz/corpus/$harness" >"$work/log.txt" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs|stat::number_of_executed_units|stat::average_exec_per_sec)' \
    "$work/log.txt" || true
  findings=$(find "$work/findings" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    echo "!! $harness: exit status $status, $findings finding(s) in $work/findings"
    grep -E 'CHECK FAILED|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|SUMMARY' \
      "$work/log.txt" | head -20 || true
    failed=1
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "== Fuzzing found faults; logs and inputs are in $out"
  exit 1
fi
echo "== Fuzzing found nothing ($seconds s per harness); logs in $out"
if [ -z "${ARCTOOLS_FUZZ_OUT:-}" ]; then
  rm -rf "$out"
fi
