#!/usr/bin/env bash
# Makes the Octave package (or takes a given one), installs it with pkg into a temporary prefix, checks that it built native Octave functions, loads it, checks the help text and runs each help file's self-tests (test NAME), checks that each function runs with the same bits as the Octave functions under test and that pkg unload joins the worker pools of all four functions.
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
names=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$SHRINKAGE_ROOT/functions/list.txt"))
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

# The package builds native Octave functions: each .oct exports its
# installer G<name> and no mexFunction.
for name in "${names[@]}"; do
  installed="$(find "$work/prefix" "$work/arch" -name "$name.oct" -print -quit 2>/dev/null)"
  symbols="$(nm -D --defined-only "${installed:-/dev/null}" 2>/dev/null || true)"
  if [ -z "$installed" ] || ! grep -qw "G$name" <<<"$symbols" || grep -qw mexFunction <<<"$symbols"; then
    echo "test_package: the installed $name.oct (${installed:-not found}) is not a native Octave function" >&2
    exit 1
  fi
done

(cd "$work" && SHRINKAGE_PACKAGE_LIST="$list" "$octave" --norc --no-history --no-window-system \
  "$SHRINKAGE_OCTAVE_TEST_DIR/package_calls.m") > "$work/package-results.txt"
(cd "$work" && "$octave" --norc --no-history --no-window-system \
  "$SHRINKAGE_OCTAVE_TEST_DIR/package_calls.m") > "$work/mex-results.txt"

if ! cmp -s "$work/package-results.txt" "$work/mex-results.txt"; then
  echo "test_package: the package's results differ from those of the functions under test" >&2
  diff "$work/package-results.txt" "$work/mex-results.txt" | cut -c1-200 | head -20 >&2 || true
  exit 1
fi
echo "test_package: installed, loaded, ran the self-tests of and called the four functions; results identical to $SHRINKAGE_OCTAVE_MEX_DIR"
