#!/usr/bin/env bash
# Runs the harness natively on the x86-64 MEX files and under qemu on the aarch64 ones, and requires both outputs to be the same bytes.
#
# usage: run_under_qemu.sh NATIVE_HARNESS LINUX_MEX_DIR ARM64_BUILD_DIR QEMU WORK_DIR
# Two comparisons: the direction tables of every n from 1 to 360 (glibc's cos
# and sin of each build; every table the tests use is among them), then the
# harness's table of calls through each build's MEX files and host layer
# (the aarch64 build's in both API forms).
# NaN bits are not part of any result (the tests take any NaN for any NaN),
# and the two processors make different ones: an invalid operation gives
# x86-64's default NaN, with the sign bit set (xfff8...), or ARM's, without it
# (x7ff8...). So every NaN is written "nan" in both outputs before they are
# compared; the raw NaN differences are counted and shown.
set -uo pipefail

harness="$1" linux_dir="$2" arm64_build="$3" qemu="$4" work="$5"
arm64_harness="$arm64_build/tests/platform_harness"
sysroot=/usr/aarch64-linux-gnu
if [ ! -x "$arm64_harness" ] || [ ! -f "$arm64_build/mex/shrink.mexa64" ]; then
  echo "FAIL: $arm64_harness or the aarch64 MEX files are missing (make linux-arm64 builds them)"
  exit 1
fi
if [ ! -x "$qemu" ]; then
  echo "FAIL: qemu-aarch64 not found (Debian package qemu-user)"
  exit 1
fi
mkdir -p "$work"
failures=0

# Infinities are the two NaN-like patterns with a zero fraction.
without_nan_bits() {
  sed -E 's/ x7ff0000000000000/ +inf/g; s/ xfff0000000000000/ -inf/g; s/ x[7f]ff[0-9a-f]{13}/ nan/g' "$1" >"$1.nan"
}

compare() {  # what, native output, aarch64 output
  without_nan_bits "$2"
  without_nan_bits "$3"
  local nans raw
  nans=$(grep -o ' nan' "$2.nan" | wc -l)
  raw=$(paste -d '\n' <(tr ' ' '\n' <"$2") <(tr ' ' '\n' <"$3") | paste - - | awk '$1 != $2' | wc -l)
  if cmp -s "$2.nan" "$3.nan"; then
    echo "ok: $1: $(wc -l <"$2") lines, $(grep -o ' x[0-9a-f]\{16\}' "$2" | wc -l) values, the same bytes" \
      "($nans NaN, $raw tokens with other NaN bits)"
  else
    echo "FAIL: $1 differ; first differing lines:"
    diff "$2.nan" "$3.nan" | head -n 10
    failures=$((failures + 1))
  fi
}

"$harness" --tables 1 360 >"$work/tables-x86_64.out" || { echo "FAIL: the native harness failed"; exit 1; }
"$qemu" -L "$sysroot" "$arm64_harness" --tables 1 360 >"$work/tables-aarch64.out" ||
  { echo "FAIL: the aarch64 harness failed under qemu"; exit 1; }
compare "direction tables n = 1 .. 360" "$work/tables-x86_64.out" "$work/tables-aarch64.out"

"$harness" "$linux_dir" mexa64 >"$work/calls-x86_64.out" || { echo "FAIL: the native harness failed"; exit 1; }
"$qemu" -L "$sysroot" "$arm64_harness" "$arm64_build/mex" mexa64 >"$work/calls-aarch64.out" ||
  { echo "FAIL: the aarch64 harness failed under qemu"; exit 1; }
compare "calls through the MEX files" "$work/calls-x86_64.out" "$work/calls-aarch64.out"
# The interleaved-complex files give the same bytes as the separate ones.
"$qemu" -L "$sysroot" "$arm64_harness" "$arm64_build/mex-interleaved" mexa64 >"$work/calls-aarch64-interleaved.out" ||
  { echo "FAIL: the aarch64 harness failed under qemu on the interleaved files"; exit 1; }
compare "calls through the interleaved MEX files" "$work/calls-x86_64.out" "$work/calls-aarch64-interleaved.out"

[ "$failures" -eq 0 ]
