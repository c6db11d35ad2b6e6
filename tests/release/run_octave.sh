#!/usr/bin/env bash
# Runs the release in GNU Octave: the Octave package installed with pkg into a temporary prefix (same bits as the Octave MEX files under test, then the function-level suite), and the function-level suite on the unpacked zip's folder with MEX files built there from the unpacked source tarball.
#
# usage: run_octave.sh DIST OCTAVE_CLI
# Environment: SHRINKAGE_ROOT, SHRINKAGE_OCTAVE_MEX_DIR, SHRINKAGE_OCTAVE_TEST_DIR (as for tests/octave/test_package.sh).
set -uo pipefail
dist="$1" octave="$2"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
suite="$root/tests/matlab"
. "$here/common.sh"
unpack_release "$dist"
octave_run() { (cd "$work" && "$octave" --norc --no-history --no-window-system "$@"); }
# Octave string literals: a quote is doubled.
quote() { printf "'%s'" "${1//\'/\'\'}"; }

# The package: install, load, the same bits as the Octave MEX files under test.
bash "$SHRINKAGE_OCTAVE_TEST_DIR/test_package.sh" "$octave" "$work/package" "$octave_tarball" ||
  fail "pkg install of $(basename "$octave_tarball") or its calls"
octave_run --eval "pkg('local_list', $(quote "$work/package/octave_packages")); pkg('load', 'shrinkage');
  info = pkg('list', 'shrinkage');
  if ~strcmp(info{1}.version, $(quote "$version")), error('the installed package is version %s', info{1}.version); end
  addpath($(quote "$suite")); run_function_tests(info{1}.dir);" ||
  fail "the function-level suite on the installed package"

# The zip's folder, with Octave MEX files built into it by the source
# tarball's build_shrinkage: what a user who unpacks both does.
tar -xzf "$src_tarball" -C "$work"
octave_run --eval "addpath($(quote "$work/shrinkage-$version/matlab")); build_shrinkage($(quote "$toolbox"));" ||
  fail "build_shrinkage from the source tarball into the unpacked zip's folder"
octave_run --eval "addpath($(quote "$suite")); run_function_tests($(quote "$toolbox"));" ||
  fail "the function-level suite on the unpacked zip's folder"
finish "the release $version in Octave"
