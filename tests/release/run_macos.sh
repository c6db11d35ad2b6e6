#!/usr/bin/env bash
# Checks the release's macOS MEX files from the unpacked zip with tests/macos/check_bundle.sh and, once a Mach-O loader harness is given, runs the harness's calls on them against the Linux build.
#
# usage: run_macos.sh DIST OBJDUMP "symbols per function" [LOADER_HARNESS NATIVE_HARNESS LINUX_MEX_DIR COMPARE]
#   The per-function list is "name:libmx,syms,...:libSystem,syms,... name:...:..." (the lists of
#   tests/macos/CMakeLists.txt).
#   LOADER_HARNESS, when given, is run as  LOADER_HARNESS FOLDER EXTENSION  and must print what the
#   native harness prints for the Linux build (tests/windows/harness.cpp's output format).
set -uo pipefail
dist="$1" objdump="$2" lists="$3"
loader_harness="${4:-}" harness="${5:-}" linux_dir="${6:-}" compare="${7:-}"
here="$(cd "$(dirname "$0")" && pwd)"
macos="$(cd "$here/../macos" && pwd)"
. "$here/common.sh"
unpack_release "$dist"

# Intel bundles for macOS 10.13 and later, Apple-silicon bundles for 11 and later.
for entry in $lists; do
  IFS=: read -r name libmx libsystem <<<"$entry"
  for kind in "mexmaci64 X86_64 10.13" "mexmaca64 ARM64 11.0"; do
    read -r extension cputype minimum <<<"$kind"
    bash "$macos/check_bundle.sh" "$objdump" "$toolbox/$name.$extension" "$cputype" "$minimum" "${libmx//,/ }" \
      "_mexPrintf" "${libsystem//,/ }" || failures=$((failures + 1))
  done
done

if [ -n "$loader_harness" ]; then
  "$harness" "$linux_dir" mexa64 >"$work/linux.out" || fail "the Linux harness failed"
  for extension in mexmaci64 mexmaca64; do
    "$loader_harness" "$toolbox" "$extension" >"$work/$extension.out" || { fail "the loader harness failed on .$extension"; continue; }
    "$compare" "$work/linux.out" "$work/$extension.out" || fail "the .$extension results differ from the Linux build's"
  done
fi
finish "the macOS files of $version"
