#!/usr/bin/env bash
# Cross-builds the four MEX files for macOS with clang and ld64.lld against our own .tbd stubs: 64-bit x86 (build/maci64/*.mexmaci64) and Apple silicon (build/maca64/*.mexmaca64) in the interleaved-complex API (mex -R2018a), and 64-bit x86 in the separate-complex API too (build/maci64/separate, mex -R2017b -compatibleArrayDims: for Intel MATLAB R2017b and older; Apple-silicon MATLAB starts at R2023b).
#
# There is no macOS SDK here: the sources are compiled freestanding (clang's
# own stdint.h, stddef.h and intrinsics headers, arm_neon.h included; cos,
# sin, malloc and free declared by core/platform.h) without exceptions or
# RTTI, so the bundles need nothing of the C++ runtime. Each bundle is a
# Mach-O MH_BUNDLE that exports _mexFunction and _mexfilerequiredapiversion
# (the API declaration MATLAB's own mex adds) and loads
# @rpath/libmx.dylib, @rpath/libmex.dylib and /usr/lib/libSystem.B.dylib.
# ld64.lld signs arm64 output ad hoc (LC_CODE_SIGNATURE), which Apple silicon
# requires of every image it loads.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/jobs.sh"
stubs="$root/platforms/macos"

CXX="${MACOS_CXX:-clang++}"
LD="${MACOS_LD:-}"
if [ -z "$LD" ]; then
  if command -v ld64.lld >/dev/null 2>&1; then
    LD="$(command -v ld64.lld)"
  else
    # Debian's lld puts the Mach-O linker in LLVM's own bin folder only.
    LD="$(ls /usr/lib/llvm-*/bin/ld64.lld 2>/dev/null | sort -V | tail -n 1 || true)"
  fi
fi
if [ -z "$LD" ] || [ ! -x "$LD" ]; then
  echo "build-macos: ld64.lld not found (Debian package lld)" >&2
  exit 1
fi

stub_libs=("$stubs/libmx.tbd" "$stubs/libmex.tbd" "$stubs/libSystem.tbd")
functions=$(cmake -P "$root/platforms/sources.cmake" 2>&1)

# build ARCH TARGET MINIMUM FOLDER EXTENSION [DEFINE]: the four bundles of one
# architecture and API form (DEFINE -DMX_HAS_INTERLEAVED_COMPLEX=1 for the
# interleaved one).
build() {
  local arch="$1" target="$2" minimum="$3" out="$root/build/$4" extension="$5" form=("${@:6}")
  local cxxflags=(
    -target "$target" -std=c++17
    -ffreestanding -nostdinc++ -nostdlibinc
    -fno-exceptions -fno-rtti
    -O2 -ffp-contract=off -fno-fast-math -fno-math-errno
    -fvisibility=hidden -fvisibility-inlines-hidden
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
    -DSHRINKAGE_FREESTANDING -DSHRINKAGE_OWN_HOST "${form[@]}"
    -I"$root" -ffile-prefix-map="$root"=.
  )
  # The run-time search path for @rpath/libmx.dylib and @rpath/libmex.dylib:
  # the folder of the program that loads the bundle, where the host keeps its
  # own libraries next to its executable, then the bundle's own folder.
  # One linker thread: ld64.lld hashes the output into LC_UUID in as many
  # pieces as it has threads, so the UUID (and the arm64 signature over it)
  # would change with the number of CPUs the build may use.
  local ldflags=(
    -arch "$arch" -platform_version macos "$minimum" "$minimum" -bundle
    -exported_symbol _mexFunction -exported_symbol _mexfilerequiredapiversion -dead_strip
    -rpath @executable_path -rpath @loader_path
    --threads=1
  )
  mkdir -p "$out/obj"

  # Every source once (the core is the same object in every bundle), at most
  # JOBS compilers at once.
  local -A object_of=()
  local name src rel
  for name in $functions; do
    for src in $(cmake -DFUNCTION="$name" -P "$root/platforms/sources.cmake" 2>&1); do
      rel="${src#"$root"/}"
      object_of["$src"]="$out/obj/${rel//\//_}.o"
    done
  done
  local pids=() status=0 pid
  for src in "${!object_of[@]}"; do
    jobs_slot
    "$CXX" "${cxxflags[@]}" -c "$src" -o "${object_of[$src]}" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  [ "$status" -eq 0 ] || { echo "build-macos: compilation for $arch failed" >&2; exit 1; }

  local objects
  for name in $functions; do
    objects=()
    for src in $(cmake -DFUNCTION="$name" -P "$root/platforms/sources.cmake" 2>&1); do
      objects+=("${object_of[$src]}")
    done
    "$LD" "${ldflags[@]}" -o "$out/$name.$extension" "${objects[@]}" "${stub_libs[@]}"
    echo "build-macos: $out/$name.$extension ($(stat -c %s "$out/$name.$extension") bytes)"
  done
  # The tools behind these files, for the release's BUILDINFO.
  bash "$root/scripts/toolchain-info.sh" "macos compiler=$CXX" "macos linker=$LD" >"$out/toolchain.txt"
}

# 10.13 is the oldest macOS that the Intel bundles are marked for; 11 the
# first with Apple silicon.
interleaved=-DMX_HAS_INTERLEAVED_COMPLEX=1
build x86_64 x86_64-apple-macos10.13 10.13 maci64 mexmaci64 "$interleaved"
build arm64 arm64-apple-macos11 11.0 maca64 mexmaca64 "$interleaved"
build x86_64 x86_64-apple-macos10.13 10.13 maci64/separate mexmaci64
# The tests check that these files come from the tree they test.
bash "$root/scripts/tree-stamp.sh" write "$root/build/maci64" "$root/build/maca64" "$root/build/maci64/separate"
