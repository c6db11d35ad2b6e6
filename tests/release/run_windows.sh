#!/usr/bin/env bash
# Checks the release's Windows MEX files from the unpacked zip, in both API forms: imports and exports with objdump (tests/windows/check_mexw64.sh), then the harness's calls under Wine compared with the Linux build (tests/windows/run_under_wine.sh, its tolerance rules).
#
# usage: run_windows.sh DIST OBJDUMP NATIVE_HARNESS LINUX_MEX_DIR WIN64_DIR COMPARE
#   WIN64_DIR holds the Wine test kit (test/harness.exe, our libmx.dll and libmex.dll) and the Wine prefix.
set -uo pipefail
dist="$1" objdump="$2" harness="$3" linux_dir="$4" win64_dir="$5" compare="$6"
here="$(cd "$(dirname "$0")" && pwd)"
windows="$(cd "$here/../windows" && pwd)"
. "$here/common.sh"
root="$(cd "$here/../.." && pwd)"
names=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$root/functions/list.txt"))
unpack_release "$dist"

# The top folder holds the interleaved form, R2017b_and_older/ the separate
# one; the scalar creation only where a function has scalar outputs (as
# tests/windows/CMakeLists.txt).
separate="mxGetM mxGetN mxIsComplex mxIsDouble mxIsSparse mxIsNumeric mxGetPr mxGetPi mxGetScalar mxCreateDoubleMatrix_700 mxGetNumberOfDimensions_700 mxGetDimensions_700 mxSetDimensions_700"
interleaved="mxGetM_800 mxGetN_800 mxIsComplex_800 mxIsDouble_800 mxIsSparse_800 mxIsNumeric_800 mxGetComplexDoubles_800 mxGetScalar_800 mxCreateUninitNumericMatrix_800 mxGetNumberOfDimensions_800 mxGetDimensions_800 mxSetDimensions_800"
declare -A scalar=([brevane]=" mxCreateDoubleScalar" [tamzolt]=" mxCreateDoubleScalar")
for name in "${names[@]}"; do
  bash "$windows/check_mexw64.sh" "$objdump" "$toolbox/$name.mexw64" "$interleaved${scalar[$name]:+${scalar[$name]}_800}" \
    "mexAtExit_800 mexPrintf_800" || failures=$((failures + 1))
  bash "$windows/check_mexw64.sh" "$objdump" "$toolbox/R2017b_and_older/$name.mexw64" "$separate${scalar[$name]-}" \
    "mexAtExit mexPrintf" || failures=$((failures + 1))
done
bash "$windows/run_under_wine.sh" "$harness" "$linux_dir" "$win64_dir" "$compare" "$work/wine" "$toolbox" \
  "$toolbox/R2017b_and_older" || failures=$((failures + 1))
finish "the Windows files of $version under Wine"
