#!/usr/bin/env bash
# The hardening of the programs, read back from the binaries as a packager's
# checker reads it: each is position-independent, its relocations are
# read-only and bound at start (GNU_RELRO, BIND_NOW), it has the stack
# protector, and, where the compiler has -fstack-clash-protection, every
# function that moves the stack pointer down by a page or more does it a page
# at a time and touches each page (on x86-64: "sub $0x1000,%rsp" followed by
# "orq $0x0,(%rsp)"), so that no frame can jump over the guard page below
# the stack.
#   bash hardening_test.sh STACK_CLASH PROGRAM...
# STACK_CLASH is 1 when the compiler has -fstack-clash-protection, else 0.
set -euo pipefail
stack_clash="$1"
shift
for tool in readelf objdump; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool (binutils) is not installed"
    exit 0
  fi
done
if [ "$stack_clash" = 1 ] && [ "$(uname -m)" != x86_64 ]; then
  echo "stack clash protection is read on x86-64 only; not checked on $(uname -m)"
  stack_clash=0
fi

failures=0
fail() {
  echo "FAIL: $1: $2"
  failures=1
}
for program in "$@"; do
  name="$(basename "$program")"
  header="$(readelf -hW "$program")"
  segments="$(readelf -lW "$program")"
  dynamic="$(readelf -dW "$program")"
  symbols="$(readelf --dyn-syms -W "$program")"
  [[ $header =~ Type:\ *DYN ]] || fail "$name" "not position-independent"
  [[ $segments == *GNU_RELRO* ]] || fail "$name" "no GNU_RELRO segment"
  [[ $dynamic =~ BIND_NOW|Flags:.*\ NOW ]] || fail "$name" "not bound at start (BIND_NOW)"
  [[ $symbols == *__stack_chk_fail* ]] || fail "$name" "no stack protector"
  if [ "$stack_clash" = 1 ]; then
    # Each "sub $N,%rsp" of a page or more, as "function: instruction".
    unprobed="$(objdump -d --no-show-raw-insn "$program" | awk '
      /^[0-9a-f]+ <.*>:$/ { function_name = $2; pending = ""; next }
      pending != "" {
        if ($0 !~ /orq +\$0x0,\(%rsp\)/) print function_name " " pending
        pending = ""
      }
      /sub +\$0x[0-9a-f]+,%rsp$/ {
        match($0, /\$0x[0-9a-f]+/)
        hex = substr($0, RSTART + 3, RLENGTH - 3)
        # Negative (sign-extended) values move the stack up: not a frame.
        if (length(hex) >= 16 && substr(hex, 1, 1) ~ /[89a-f]/) next
        value = 0
        for (i = 1; i <= length(hex); i++) value = value * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
        if (value > 4096) print function_name " sub $0x" hex ",%rsp in one step"
        else if (value == 4096) pending = "sub $0x1000,%rsp not followed by a probe"
      }')"
    if [ -n "$unprobed" ]; then
      fail "$name" "a frame of a page or more without stack clash probes:"
      echo "$unprobed" | head -5
    fi
  fi
done
[ "$failures" -eq 0 ] && echo "hardening: $# programs checked"
exit "$failures"
