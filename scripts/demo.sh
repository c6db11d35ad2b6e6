#!/usr/bin/env bash
# Runs the worked example: builds the Octave MEX files, denoises an MR slice with shrink and brevane in octave-cli, and says where the picture is.
#
# Usage: scripts/demo.sh
# Prints the PSNR and time of each variant and writes build/demo/denoise_mr.png
# (magnitudes: clean | noisy | first degree | second degree).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mex_dir="$root/build/octave"
png="$root/build/demo/denoise_mr.png"

# Octave string literals: a quote is doubled.
quote() { printf "'%s'" "${1//\'/\'\'}"; }

bash "$root/scripts/build-octave.sh" "$mex_dir"

rm -f "$png"
# octave-cli can print "error: ignoring const execution_exception& while
# preparing to exit" on stderr and still exit 0: the status and the picture
# decide, not that text.
octave-cli --norc --no-history --no-window-system --eval \
  "addpath($(quote "$mex_dir"), $(quote "$root/examples")); denoise_mr(struct('png', $(quote "$png")));"

if [ ! -s "$png" ]; then
  echo "demo: the example ran but wrote no picture at $png" >&2
  exit 1
fi
echo "demo: picture in $png"
