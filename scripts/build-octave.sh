#!/usr/bin/env bash
# Builds the functions of functions/list.txt for GNU Octave (default build/octave/*.oct) by running matlab/build_shrinkage.m in octave-cli.
#
# Usage: scripts/build-octave.sh [output-folder] [-oct|-mex|-separate] [function...]
# The MATLAB-language build script does the work, so every run of this script
# also exercises what MATLAB and Octave users run themselves. The help files
# are copied beside the built files. By default they are native Octave
# functions (.oct); -mex builds MEX files (.mex) of build_shrinkage's default
# complex form (interleaved on Octave 7 and later), -separate MEX files of
# the separate-complex form; the tests keep both MEX forms proven beside the
# native one (-oct, the default). The functions named (default: all of the list)
# are built at once, at most JOBS at a time; the CMake build runs one per
# function, so that its make's job slots bound them.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/jobs.sh"
out="${1:-$root/build/octave}"
form="${2:-}"
case "$form" in
  "" | -oct) option=""; extension=oct ;;
  -mex) option=", '-mex'"; extension=mex ;;
  -separate) option=", '-separate'"; extension=mex ;;
  *) echo "build-octave: unknown option $form (only -oct, -mex or -separate)" >&2; exit 2 ;;
esac
shift $(($# < 2 ? $# : 2))
names=("$@")
# Default: every function of the list.
[ "${#names[@]}" -gt 0 ] || names=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$root/functions/list.txt"))
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# Octave string literals: a quote is doubled.
quote() { printf "'%s'" "${1//\'/\'\'}"; }

start=$(date +%s.%N)
# One octave-cli per function, in parallel (at most JOBS at once). octave-cli can print "error:
# ignoring const execution_exception& while preparing to exit" on stderr and
# still exit 0; the statuses and the files decide, not that text.
pids=()
for name in "${names[@]}"; do
  jobs_slot
  octave-cli --norc --no-history --no-window-system --eval \
    "addpath($(quote "$root/matlab")); build_shrinkage($(quote "$out"), '$name'$option);" &
  pids+=($!)
done
if ! jobs_wait_all "${pids[@]}"; then
  echo "build-octave: build_shrinkage failed" >&2
  exit 1
fi

for name in "${names[@]}"; do
  if [ ! -f "$out/$name.$extension" ] || [ ! -f "$out/$name.m" ]; then
    echo "build-octave: $out/$name.$extension or its help file is missing" >&2
    exit 1
  fi
done
end=$(date +%s.%N)
built=("${names[@]/%/.$extension}")
built="${built[*]}"
printf 'build-octave: %s and their help files in %s (%.1f s)\n' \
  "${built// /, }" "$out" "$(echo "$end - $start" | bc -l)"
# The tests check that these files come from the tree they test.
bash "$root/scripts/tree-stamp.sh" write "$out"
