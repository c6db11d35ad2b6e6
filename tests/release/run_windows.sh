#!/usr/bin/env bash
# Checks the release's Windows MEX files from the unpacked zip: imports and exports with objdump (tests/windows/check_mexw64.sh), then the harness's calls under Wine compared with the Linux build (tests/windows/run_under_wine.sh, its tolerance rules).
#
# usage: run_windows.sh DIST OBJDUMP NATIVE_HARNESS LINUX_MEX_DIR WIN64_DIR COMPARE
#   WIN64_DIR holds the Wine test kit (test/harness.exe, our libmx.dll and libmex.dll) and the Wine prefix.
set -uo pipefail
dist="$1" objdump="$2" harness="$3" linux_dir="$4" win64_dir="$5" compare="$6"
here="$(cd "$(dirname "$0")" && pwd)"
windows="$(cd "$here/../windows" && pwd)"
. "$here/common.sh"
unpack_release "$dist"

# The scalar creation only where a function has scalar outputs (as tests/windows/CMakeLists.txt).
common="mxGetM mxGetN mxIsComplex mxIsDouble mxIsSparse mxIsNumeric mxGetPr mxGetPi mxGetScalar mxCreateDoubleMatrix_700 mxGetNumberOfDimensions_700 mxGetDimensions_700 mxSetDimensions_700"
declare -A libmx=([shrink]="$common" [brevane]="$common mxCreateDoubleScalar" [corbiel]="$common"
                  [tamzolt]="$common mxCreateDoubleScalar")
for name in shrink brevane corbiel tamzolt; do
  bash "$windows/check_mexw64.sh" "$objdump" "$toolbox/$name.mexw64" "${libmx[$name]}" "mexAtExit mexPrintf" || failures=$((failures + 1))
done
bash "$windows/run_under_wine.sh" "$harness" "$linux_dir" "$win64_dir" "$compare" "$work/wine" "$toolbox" ||
  failures=$((failures + 1))
finish "the Windows files of $version under Wine"
