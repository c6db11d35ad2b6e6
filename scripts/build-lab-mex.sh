#!/usr/bin/env bash
# Builds bench/lab_mex.c for Octave into a folder: NAME_lab.mex (the element loop on every core, OpenMP) and NAME_scalar.mex (the same loop, serial) for the four functions.
#
# Usage: scripts/build-lab-mex.sh output-folder   (run by scripts/bench.sh)
# mkoctfile --mex -R2018a (interleaved complex), -ffp-contract=off like
# every other build; its objects go to a private temporary folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$1"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
names=(shrink brevane corbiel tamzolt)
for i in 0 1 2 3; do
  for kind in lab scalar; do
    serial=""; [ "$kind" = scalar ] && serial="-DLAB_SERIAL"
    (cd "$work" && TMPDIR="$work" CFLAGS="-O2 -ffp-contract=off -fno-fast-math -fopenmp -DLAB_FUNCTION=$((i + 1)) $serial" \
      LDFLAGS="-fopenmp" mkoctfile --mex -R2018a -o "$out/${names[$i]}_$kind.mex" "$root/bench/lab_mex.c" >/dev/null)
  done
done
