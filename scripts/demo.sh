#!/usr/bin/env bash
# Runs the worked examples: builds the four functions for Octave, denoises an MR slice and the whole MR volume with shrink and brevane in octave-cli, says where the pictures are and how long it all took.
#
# Usage: scripts/demo.sh
# Prints the PSNR and time of each variant and writes
# build/demo/denoise_mr.png (magnitudes: clean | noisy | first degree |
# second degree) and build/demo/denoise_volume.png (axial, coronal and
# sagittal planes of the same four volumes), each image titled on the
# picture with what it is and its PSNR.
set -euo pipefail

start=$(date +%s.%N)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mex_dir="$root/build/octave"
png_slice="$root/build/demo/denoise_mr.png"
png_volume="$root/build/demo/denoise_volume.png"

# Octave string literals: a quote is doubled.
quote() { printf "'%s'" "${1//\'/\'\'}"; }

bash "$root/scripts/build-octave.sh" "$mex_dir"

# Octave makes a new array for every intermediate result, and glibc serves
# each block as large as a volume (114 MB here) with fresh pages from mmap,
# which the kernel zeroes at first touch; in the volume example that page
# faulting takes two thirds of the time. Kept on the heap instead
# (no mmap, no trimming), the blocks are reused: the volume denoising runs
# about three times faster. Results are unchanged.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4294967296"

rm -f "$png_slice" "$png_volume"
# octave-cli can print "error: ignoring const execution_exception& while
# preparing to exit" on stderr and still exit 0: the status and the pictures
# decide, not that text.
octave-cli --norc --no-history --no-window-system --eval \
  "addpath($(quote "$mex_dir"), $(quote "$root/examples")); denoise_mr(struct('png', $(quote "$png_slice"))); fprintf('\n'); denoise_volume(struct('png', $(quote "$png_volume")));"

for png in "$png_slice" "$png_volume"; do
  if [ ! -s "$png" ]; then
    echo "demo: the examples ran but wrote no picture at $png" >&2
    exit 1
  fi
done
echo "demo: pictures in $png_slice and $png_volume"
echo "demo: $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s in all (build, both examples, pictures)"
