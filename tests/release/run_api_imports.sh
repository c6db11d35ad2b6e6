#!/usr/bin/env bash
# Checks the import table of every MEX file of the unpacked release zip against the host names of its API form (check_api_imports.sh): shrinkage/ holds the interleaved-complex files, shrinkage/R2017b_and_older/ the separate-complex ones.
#
# usage: run_api_imports.sh DIST MINGW_OBJDUMP LLVM_OBJDUMP
set -uo pipefail
dist="$1" mingw_objdump="$2" llvm_objdump="$3"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
unpack_release "$dist"
bash "$here/check_api_imports.sh" interleaved "$toolbox" "$mingw_objdump" "$llvm_objdump" || fail "the top folder's imports"
bash "$here/check_api_imports.sh" separate "$toolbox/R2017b_and_older" "$mingw_objdump" "$llvm_objdump" ||
  fail "R2017b_and_older's imports"
finish "the import tables of $version's MEX files"
