#!/usr/bin/env bash
# Checks that the native Octave functions' adapter hands the kernel its output blocks as allocated, neither zeroed nor filled nor copied: a test build of the four .oct files whose vector paths check, at entry, that every output element still holds the poison of an operator new preloaded into Octave (untouched_kernels.cpp, poison_new.cpp), called as package_calls.m calls them, with the bits of the regular native functions.
#
# Usage: untouched_native.sh <octave-cli> <work-folder>
# Environment: SHRINKAGE_ROOT, SHRINKAGE_OCTAVE_MEX_DIR (the regular native
# functions), SHRINKAGE_OCTAVE_TEST_DIR. The test build, its docstring
# headers and the poisoning library go to a private folder, removed
# afterwards; the two runs' results stay in <work-folder>.
set -uo pipefail
octave="$1"
results="$2"
mkdir -p "$results"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if ! "${CXX:-g++}" -std=c++17 -O2 -shared -fPIC -o "$work/poison_new.so" "$SHRINKAGE_OCTAVE_TEST_DIR/poison_new.cpp"; then
  echo "untouched_native: building the poisoning operator new failed" >&2
  exit 1
fi

# build_shrinkage's sources and flags, the vector paths replaced by the
# checking ones.
if ! bash "$SHRINKAGE_OCTAVE_TEST_DIR/build_native_variant.sh" "$octave" "$work" \
    '-O2 -ffp-contract=off -fno-math-errno -fno-fast-math -fvisibility=hidden' '' \
    "$SHRINKAGE_OCTAVE_TEST_DIR/untouched_kernels.cpp"; then
  echo "untouched_native: the test build failed" >&2
  exit 1
fi

run_calls() {
  "$octave" --norc --no-history --no-window-system "$SHRINKAGE_OCTAVE_TEST_DIR/package_calls.m"
}
if ! SHRINKAGE_OCTAVE_FORM=native run_calls >"$results/regular.txt"; then
  echo "untouched_native: the calls of the regular native functions failed" >&2
  exit 1
fi
if ! LD_PRELOAD="$work/poison_new.so" SHRINKAGE_OCTAVE_MEX_DIR="$work" SHRINKAGE_OCTAVE_FORM=native TMPDIR="$work" \
    run_calls >"$results/untouched.txt"; then
  echo "untouched_native: the calls of the checking build failed (an output written before the kernel?)" >&2
  exit 1
fi
# Outputs of 8 MB each too, far above a page of any size, on several threads.
if ! LD_PRELOAD="$work/poison_new.so" TMPDIR="$work" "$octave" --norc --no-history --no-window-system --eval "
    addpath('$work');
    X = complex(reshape(sin(1:2^19), 512, 1024), 0.5);
    [a, b] = shrink(X, X, 0.1);
    [a, b, c, d, e, f, t] = brevane(X, X, X, 0.1, 8);
    [a, b, c, d, e, f] = corbiel(X, X, X, 0.1, 0.5895, -0.2586, 8);
    [a, b, c, d, e, f, g, h, t, j] = tamzolt(X, X, X, X, 0.1, 9);"; then
  echo "untouched_native: the large calls of the checking build failed (an output written before the kernel?)" >&2
  exit 1
fi
if ! cmp -s "$results/regular.txt" "$results/untouched.txt"; then
  echo "untouched_native: the checking build's results differ from the regular functions'" >&2
  diff "$results/regular.txt" "$results/untouched.txt" | cut -c1-200 | head -20 >&2
  exit 1
fi
echo "untouched_native: every output block reached the kernel as allocated; $(grep -c . "$results/regular.txt") results identical to those of the regular functions"
