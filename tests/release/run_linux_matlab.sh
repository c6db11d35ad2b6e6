#!/usr/bin/env bash
# Checks the release's Linux MEX files for MATLAB from the unpacked zip, in both API forms (the top folder and R2017b_and_older/): their dynamic symbols and imports (check_mexa64.sh), their API declaration, and the harness's calls through our host layer (named libmx.so and libmex.so like MATLAB's), compared byte for byte with the Linux test build's.
#
# usage: run_linux_matlab.sh DIST HARNESS HOST_DIR PYTHON
#   HARNESS   the native Windows harness (tests/windows/harness.cpp)
#   HOST_DIR  the folder of our libmx.so, libmex.so and the Linux test build's .mexa64 files
set -uo pipefail
dist="$1" harness="$2" host_dir="$3" python="$4"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/common.sh"
names=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$root/functions/list.txt"))
unpack_release "$dist"

# What each file imports from libmx and libmex, in each API form: the
# frame's functions, and the scalar creation in the functions with scalar
# outputs (the linker drops it elsewhere). The zip's top folder holds the
# interleaved form, R2017b_and_older/ the separate one.
separate="mxGetM mxGetN mxIsComplex mxIsDouble mxIsSparse mxIsNumeric mxGetPr mxGetPi mxGetScalar mxCreateDoubleMatrix_700 mxGetNumberOfDimensions_700 mxGetDimensions_700 mxSetDimensions_700 mexAtExit mexPrintf"
interleaved="mxGetM_800 mxGetN_800 mxIsComplex_800 mxIsDouble_800 mxIsSparse_800 mxIsNumeric_800 mxGetComplexDoubles_800 mxGetScalar_800 mxCreateUninitNumericMatrix_800 mxGetNumberOfDimensions_800 mxGetDimensions_800 mxSetDimensions_800 mexAtExit_800 mexPrintf_800"
declare -A scalar=([separate]=mxCreateDoubleScalar [interleaved]=mxCreateDoubleScalar_800)
declare -A folder=([interleaved]="$toolbox" [separate]="$toolbox/R2017b_and_older")
# The API declaration MATLAB asks for: R2018a and the interleaved API, or
# R2017b and the separate one with 32-bit dimensions.
declare -A declared=([interleaved]="0x2018a 0x08000000" [separate]="0x2017b 0x07000000")
# The glibc the release states (README.txt of the zip: "glibc X.Y or later").
glibc="$(sed -n 's/.*(glibc \([0-9][0-9.]*[0-9]\) or later).*/\1/p' "$toolbox/README.txt" | head -n 1)"
[ -n "$glibc" ] || fail "README.txt states no glibc version"
LD_LIBRARY_PATH="$host_dir" "$harness" "$host_dir" mexa64 >"$work/build.out" || fail "the harness failed on the test build"
for form in interleaved separate; do
  dir="${folder[$form]}"
  common="${!form}"
  # The scalar creation only where a function has scalar outputs.
  declare -A host=([brevane]="$common ${scalar[$form]}" [tamzolt]="$common ${scalar[$form]}")
  for name in "${names[@]}"; do
    bash "$here/check_mexa64.sh" "$dir/$name.mexa64" "${host[$name]:-$common}" "$glibc" || failures=$((failures + 1))
  done
  read -r release api <<<"${declared[$form]}"
  LD_LIBRARY_PATH="$host_dir" "$python" - "$dir" "$release" "$api" "${names[@]}" <<'PY' || fail "$form: mexfilerequiredapiversion does not declare $release and API $api"
import ctypes, sys
ok = True
for name in sys.argv[4:]:
    lib = ctypes.CDLL(f"{sys.argv[1]}/{name}.mexa64", mode=ctypes.RTLD_LOCAL)
    release, api = ctypes.c_uint(0), ctypes.c_uint(0)
    lib.mexfilerequiredapiversion(ctypes.byref(release), ctypes.byref(api))
    print(f"{name}: built_by_rel 0x{release.value:x}, target_api_ver 0x{api.value:08x}")
    ok = ok and release.value == int(sys.argv[2], 16) and api.value == int(sys.argv[3], 16)
sys.exit(0 if ok else 1)
PY
  # The shipped files through our host layer (whose loader checks the
  # declaration against the imports) against the test build: the same
  # compiler and flags, so the same bytes of output (messages, slots, bits)
  # in both forms.
  LD_LIBRARY_PATH="$host_dir" "$harness" "$dir" mexa64 >"$work/shipped-$form.out" || fail "the harness failed on the shipped $form files"
  if ! cmp -s "$work/shipped-$form.out" "$work/build.out"; then
    fail "the shipped $form files' results differ from the Linux test build's:"
    diff "$work/build.out" "$work/shipped-$form.out" | head -n 10 | cut -c1-160 | sed 's/^/  /'
  fi
done
echo "calls compared: $(grep -c '^call ' "$work/build.out") in each form"
finish "the Linux files for MATLAB of $version"
