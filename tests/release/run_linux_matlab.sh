#!/usr/bin/env bash
# Checks the release's Linux MEX files for MATLAB from the unpacked zip: their dynamic symbols and imports (check_mexa64.sh), their API declaration, and the harness's calls through our host layer (named libmx.so and libmex.so like MATLAB's), compared byte for byte with the Linux test build's.
#
# usage: run_linux_matlab.sh DIST HARNESS HOST_DIR PYTHON
#   HARNESS   the native Windows harness (tests/windows/harness.cpp)
#   HOST_DIR  the folder of our libmx.so, libmex.so and the Linux test build's .mexa64 files
set -uo pipefail
dist="$1" harness="$2" host_dir="$3" python="$4"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/common.sh"
unpack_release "$dist"

# What each file imports from libmx and libmex: the frame's functions, and the
# scalar creation in the functions with scalar outputs (the linker drops it
# elsewhere).
common="mxGetM mxGetN mxIsComplex mxIsDouble mxIsSparse mxIsNumeric mxGetPr mxGetPi mxGetScalar mxCreateDoubleMatrix_700 mxGetNumberOfDimensions_700 mxGetDimensions_700 mxSetDimensions_700 mexAtExit mexPrintf"
declare -A host=([shrink]="$common" [brevane]="$common mxCreateDoubleScalar" [corbiel]="$common"
                 [tamzolt]="$common mxCreateDoubleScalar")
# The glibc the release states (README.txt of the zip: "glibc X.Y or later").
glibc="$(sed -n 's/.*(glibc \([0-9][0-9.]*[0-9]\) or later).*/\1/p' "$toolbox/README.txt" | head -n 1)"
[ -n "$glibc" ] || fail "README.txt states no glibc version"
for name in shrink brevane corbiel tamzolt; do
  bash "$here/check_mexa64.sh" "$toolbox/$name.mexa64" "${host[$name]}" "$glibc" || failures=$((failures + 1))
done

# The API declaration MATLAB asks for: R2017b, separate complex with 32-bit
# dimensions.
LD_LIBRARY_PATH="$host_dir" "$python" - "$toolbox" <<'PY' || fail "mexfilerequiredapiversion does not declare R2017b and API 0x07000000"
import ctypes, sys
ok = True
for name in ("shrink", "brevane", "corbiel", "tamzolt"):
    lib = ctypes.CDLL(f"{sys.argv[1]}/{name}.mexa64", mode=ctypes.RTLD_LOCAL)
    release, api = ctypes.c_uint(0), ctypes.c_uint(0)
    lib.mexfilerequiredapiversion(ctypes.byref(release), ctypes.byref(api))
    print(f"{name}: built_by_rel 0x{release.value:x}, target_api_ver 0x{api.value:08x}")
    ok = ok and release.value == 0x2017B and api.value == 0x07000000
sys.exit(0 if ok else 1)
PY

# The shipped files through our host layer against the test build: the same
# compiler and flags, so the same bytes of output (messages, slots, bits).
LD_LIBRARY_PATH="$host_dir" "$harness" "$toolbox" mexa64 >"$work/shipped.out" || fail "the harness failed on the shipped files"
LD_LIBRARY_PATH="$host_dir" "$harness" "$host_dir" mexa64 >"$work/build.out" || fail "the harness failed on the test build"
if ! cmp -s "$work/shipped.out" "$work/build.out"; then
  fail "the shipped files' results differ from the Linux test build's:"
  diff "$work/build.out" "$work/shipped.out" | head -n 10 | cut -c1-160 | sed 's/^/  /'
fi
echo "calls compared: $(grep -c '^call ' "$work/shipped.out")"
finish "the Linux files for MATLAB of $version"
