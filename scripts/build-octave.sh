#!/usr/bin/env bash
# Builds the four functions for GNU Octave (default build/octave/*.mex) by running matlab/build_shrinkage.m in octave-cli.
#
# Usage: scripts/build-octave.sh [output-folder] [-separate]
# The MATLAB-language build script does the work, so every run of this script
# also exercises what MATLAB and Octave users run themselves. The help files
# are copied beside the MEX files. The MEX files use build_shrinkage's
# default complex form (interleaved on Octave 7 and later); -separate builds
# the separate-complex form, which the tests keep proven beside it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/jobs.sh"
out="${1:-$root/build/octave}"
form="${2:-}"
case "$form" in
  "") option="" ;;
  -separate) option=", '-separate'" ;;
  *) echo "build-octave: unknown option $form (only -separate)" >&2; exit 2 ;;
esac
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# Octave string literals: a quote is doubled.
quote() { printf "'%s'" "${1//\'/\'\'}"; }

start=$(date +%s.%N)
# One octave-cli per function, in parallel (at most JOBS at once). octave-cli can print "error:
# ignoring const execution_exception& while preparing to exit" on stderr and
# still exit 0; the statuses and the files decide, not that text.
pids=()
for name in shrink brevane corbiel tamzolt; do
  jobs_slot
  octave-cli --norc --no-history --no-window-system --eval \
    "addpath($(quote "$root/matlab")); build_shrinkage($(quote "$out"), '$name'$option);" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
if [ "$status" -ne 0 ]; then
  echo "build-octave: build_shrinkage failed" >&2
  exit 1
fi

for name in shrink brevane corbiel tamzolt; do
  if [ ! -f "$out/$name.mex" ] || [ ! -f "$out/$name.m" ]; then
    echo "build-octave: $out/$name.mex or its help file is missing" >&2
    exit 1
  fi
done
end=$(date +%s.%N)
printf 'build-octave: shrink.mex, brevane.mex, corbiel.mex, tamzolt.mex and their help files in %s (%.1f s)\n' \
  "$out" "$(echo "$end - $start" | bc -l)"
# The tests check that these files come from the tree they test.
bash "$root/scripts/tree-stamp.sh" write "$out"
