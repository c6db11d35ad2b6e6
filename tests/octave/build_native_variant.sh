#!/usr/bin/env bash
# Builds the four native Octave functions for a test, from build_shrinkage's source lists and docstring headers but with flags of the test's own, and optionally with the vector paths' sources (simd/*_sse2.cpp, _avx2, _neon) replaced by one test file.
#
# Usage: build_native_variant.sh <octave-cli> <folder> <CXXFLAGS> <LDFLAGS> [kernel-source]
# Writes <folder>/<name>.oct for the four functions, the docstring headers in
# <folder>/<name>/ (also TMPDIR of that build). A kernel-source is compiled
# into each function's build in place of the vector paths' sources, with -DKERNEL_PATHS_OF_<name>.
# LDFLAGS empty: mkoctfile's own.
# The four builds run side by side (at most JOBS at once); exits non-zero when
# one fails.
set -uo pipefail
octave="$1"
folder="$2"
cxxflags="$3"
ldflags="$4"
kernels="${5:-}"
root="$SHRINKAGE_ROOT"
. "$root/scripts/jobs.sh"
names=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$root/functions/list.txt"))
quote() { printf "'%s'" "${1//\'/\'\'}"; }

pids=()
for name in "${names[@]}"; do
  mkdir -p "$folder/$name"
  replace="" define="" linking=""
  if [ -n "$kernels" ]; then
    replace="sources = [sources(cellfun(@isempty, regexp(sources, '_(sse2|avx2|neon)\\.cpp\$'))), {$(quote "$kernels")}];"
    define="'-DKERNEL_PATHS_OF_$name', "
  fi
  [ -z "$ldflags" ] || linking="setenv('LDFLAGS', $(quote "$ldflags"));"
  jobs_slot
  TMPDIR="$folder/$name" "$octave" --norc --no-history --no-window-system --eval "
    addpath($(quote "$root/matlab"));
    sources = build_shrinkage('-list', '$name');
    $replace
    build_shrinkage('-docstring', '$name', $(quote "$folder/$name/shrinkage_docstring.h"));
    setenv('CXXFLAGS', $(quote "$cxxflags"));
    $linking
    [output, status] = mkoctfile('-DSHRINKAGE_OCTAVE_NATIVE', $define$(quote "-I$root"), ...
                                 $(quote "-I$folder/$name"), '-o', $(quote "$folder/$name.oct"), sources{:});
    if status ~= 0, disp(output); exit(1); end" &
  pids+=($!)
done
jobs_wait_all "${pids[@]}"
