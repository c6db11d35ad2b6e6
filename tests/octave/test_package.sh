#!/usr/bin/env bash
# Makes the Octave package (or takes a given one), installs it with pkg into a temporary prefix, checks that it built the interleaved-complex form, loads it, runs each help file's self-tests (test NAME) and checks that each function runs with the same bits as the Octave MEX files under test.
#
# Usage: test_package.sh <octave-cli> <work-folder> [tarball]
# With a tarball (the release's), installs that one instead of making one.
# The installed package stays in <work-folder> (prefix/, octave_packages).
# Environment: SHRINKAGE_ROOT, SHRINKAGE_OCTAVE_MEX_DIR, SHRINKAGE_OCTAVE_TEST_DIR.
set -euo pipefail
octave="$1"
work="$2"
tarball="${3:-}"
rm -rf "$work"
mkdir -p "$work"

if [ -z "$tarball" ]; then
  bash "$SHRINKAGE_ROOT/scripts/package-octave.sh" "$work/package"
  tarballs=("$work"/package/shrinkage-*.tar.gz)
  if [ "${#tarballs[@]}" -ne 1 ] || [ ! -f "${tarballs[0]}" ]; then
    echo "test_package: expected one tarball in $work/package" >&2
    exit 1
  fi
  tarball="${tarballs[0]}"
fi

# A temporary prefix and package list: nothing of the user's Octave is touched.
list="$work/octave_packages"
start=$(date +%s.%N)
(cd "$work" && "$octave" --norc --no-history --no-window-system --eval \
  "pkg('prefix', '$work/prefix', '$work/arch'); pkg('local_list', '$list'); pkg('install', '-local', '$tarball');")
end=$(date +%s.%N)
echo "test_package: pkg install took $(echo "$end - $start" | bc -l | cut -c1-4) s"

# The package builds the default, interleaved-complex form (Octave 7 and later).
installed="$(find "$work/prefix" "$work/arch" -name shrink.mex 2>/dev/null | head -n 1)"
if [ -z "$installed" ] || ! nm -D "$installed" | grep -q __mx_has_interleaved_complex__; then
  echo "test_package: the installed shrink.mex (${installed:-not found}) is not of the interleaved-complex form" >&2
  exit 1
fi

(cd "$work" && SHRINKAGE_PACKAGE_LIST="$list" "$octave" --norc --no-history --no-window-system \
  "$SHRINKAGE_OCTAVE_TEST_DIR/package_calls.m") > "$work/package-results.txt"
(cd "$work" && "$octave" --norc --no-history --no-window-system \
  "$SHRINKAGE_OCTAVE_TEST_DIR/package_calls.m") > "$work/mex-results.txt"

if ! cmp -s "$work/package-results.txt" "$work/mex-results.txt"; then
  echo "test_package: the package's results differ from the MEX files' results" >&2
  diff "$work/package-results.txt" "$work/mex-results.txt" | cut -c1-200 | head -20 >&2 || true
  exit 1
fi
echo "test_package: installed, loaded, ran the self-tests of and called the four functions; results identical to $SHRINKAGE_OCTAVE_MEX_DIR"
