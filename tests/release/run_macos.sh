#!/usr/bin/env bash
# Checks the release's macOS MEX files from the unpacked zip with tests/macos/check_bundle.sh and runs the harness's calls on them through our Mach-O loader against the Linux builds.
#
# usage: run_macos.sh DIST OBJDUMP "symbols per function" [COMPARE RUN...]
#   The per-function list is "name:interleaved libmx,syms,...:separate libmx,syms,...:libSystem,syms,... name:...:..." (the lists of
#   tests/macos/CMakeLists.txt).
#   Each RUN is a row of tests/macos/CMakeLists.txt's macho_runs,
#   "name|emulator|reference harness|its MEX folder|Mach-O harness|bundle folder|extension": it is
#   run by tests/macos/run_bundles.sh on the zip's files of that extension instead of the bundle
#   folder, compared with COMPARE (compare_outputs).
set -uo pipefail
dist="$1" objdump="$2" lists="$3" compare="${4:-}"
runs=("${@:5}")
here="$(cd "$(dirname "$0")" && pwd)"
macos="$(cd "$here/../macos" && pwd)"
. "$here/common.sh"
unpack_release "$dist"

# Intel bundles for macOS 10.13 and later in both API forms (the top folder
# interleaved, R2017b_and_older/ separate), Apple-silicon bundles for 11 and
# later in the interleaved form.
for entry in $lists; do
  IFS=: read -r name libmx_interleaved libmx_separate libsystem <<<"$entry"
  for kind in "mexmaci64 X86_64 10.13 interleaved ." "mexmaci64 X86_64 10.13 separate R2017b_and_older" \
    "mexmaca64 ARM64 11.0 interleaved ."; do
    read -r extension cputype minimum form subfolder <<<"$kind"
    libmx="libmx_$form" libmex="_mexAtExit _mexPrintf"
    [ "$form" = interleaved ] && libmex="_mexAtExit_800 _mexPrintf_800"
    bash "$macos/check_bundle.sh" "$objdump" "$toolbox/$subfolder/$name.$extension" "$cputype" "$minimum" \
      "${!libmx//,/ }" "$libmex" "${libsystem//,/ }" || failures=$((failures + 1))
  done
done

# A row whose name ends in _separate runs on R2017b_and_older/.
for run in "${runs[@]}"; do
  IFS='|' read -r name emulator reference reference_dir macho_harness _ extension <<<"$run"
  dir="$toolbox"
  case "$name" in *_separate) dir="$toolbox/R2017b_and_older" ;; esac
  bash "$macos/run_bundles.sh" "$emulator" "$reference" "$reference_dir" "$macho_harness" "$dir" "$extension" \
    "$compare" "$work/$name" || fail "the zip's .$extension files of $dir through the Mach-O loader"
done
finish "the macOS files of $version"
