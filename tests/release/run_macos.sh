#!/usr/bin/env bash
# Checks the release's macOS MEX files from the unpacked zip with tests/macos/check_bundle.sh and, once a Mach-O loader harness is given, runs the harness's calls on them against the Linux build.
#
# usage: run_macos.sh DIST OBJDUMP "libmx symbols per function" LIBSYSTEM_SYMBOLS [LOADER_HARNESS NATIVE_HARNESS LINUX_MEX_DIR COMPARE]
#   The per-function list is "name:sym,sym,... name:sym,..." (the lists of tests/macos/CMakeLists.txt).
#   LOADER_HARNESS, when given, is run as  LOADER_HARNESS FOLDER EXTENSION  and must print what the
#   native harness prints for the Linux build (tests/windows/harness.cpp's output format).
set -uo pipefail
dist="$1" objdump="$2" libmx_lists="$3" libsystem="$4"
loader_harness="${5:-}" harness="${6:-}" linux_dir="${7:-}" compare="${8:-}"
here="$(cd "$(dirname "$0")" && pwd)"
macos="$(cd "$here/../macos" && pwd)"
. "$here/common.sh"
unpack_release "$dist"

for entry in $libmx_lists; do
  name="${entry%%:*}" symbols="${entry#*:}"
  bash "$macos/check_bundle.sh" "$objdump" "$toolbox/$name.mexmaci64" "${symbols//,/ }" "_mexPrintf" "$libsystem" ||
    failures=$((failures + 1))
done
# ==== Integration point: check each $toolbox/$name.mexmaca64 here as above, with
# check_bundle.sh's arm64 form (see tests/release/CMakeLists.txt). ====

if [ -n "$loader_harness" ]; then
  "$harness" "$linux_dir" mexa64 >"$work/linux.out" || fail "the Linux harness failed"
  for extension in mexmaci64 mexmaca64; do
    "$loader_harness" "$toolbox" "$extension" >"$work/$extension.out" || { fail "the loader harness failed on .$extension"; continue; }
    "$compare" "$work/linux.out" "$work/$extension.out" || fail "the .$extension results differ from the Linux build's"
  done
fi
finish "the macOS files of $version"
