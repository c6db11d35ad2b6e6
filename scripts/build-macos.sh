#!/usr/bin/env bash
# Cross-builds the four MEX files for 64-bit x86 macOS (build/maci64/*.mexmaci64) with clang and ld64.lld against our own .tbd stubs.
#
# There is no macOS SDK here: the sources are compiled freestanding (clang's
# own stdint.h, stddef.h and intrinsics headers; cos, sin, malloc and free
# declared by core/platform.h) without exceptions or RTTI, so the bundles need
# nothing of the C++ runtime. Each bundle is a Mach-O MH_BUNDLE that exports
# _mexFunction and _mexfilerequiredapiversion (the API declaration MATLAB's
# own mex adds) and loads @rpath/libmx.dylib, @rpath/libmex.dylib and
# /usr/lib/libSystem.B.dylib.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/maci64"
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

# 10.13 is the oldest macOS that the bundles are marked for.
target=(-target x86_64-apple-macos10.13)
cxxflags=(
  "${target[@]}" -std=c++17
  -ffreestanding -nostdinc++ -nostdlibinc
  -fno-exceptions -fno-rtti
  -O2 -ffp-contract=off -fno-fast-math -fno-math-errno
  -fvisibility=hidden -fvisibility-inlines-hidden
  -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
  -DSHRINKAGE_FREESTANDING -DSHRINKAGE_OWN_HOST
  -I"$root"
)
# The run-time search path for @rpath/libmx.dylib and @rpath/libmex.dylib:
# the folder of the program that loads the bundle, where the host keeps its
# own libraries next to its executable, then the bundle's own folder.
ldflags=(
  -arch x86_64 -platform_version macos 10.13 10.13 -bundle
  -exported_symbol _mexFunction -exported_symbol _mexfilerequiredapiversion -dead_strip
  -rpath @executable_path -rpath @loader_path
)
stub_libs=("$stubs/libmx.tbd" "$stubs/libmex.tbd" "$stubs/libSystem.tbd")

mkdir -p "$out/obj"
functions=$(cmake -P "$root/platforms/sources.cmake" 2>&1)

# Every source once (the core is the same object in every bundle).
declare -A object_of=()
for name in $functions; do
  for src in $(cmake -DFUNCTION="$name" -P "$root/platforms/sources.cmake" 2>&1); do
    rel="${src#"$root"/}"
    object_of["$src"]="$out/obj/${rel//\//_}.o"
  done
done
pids=()
for src in "${!object_of[@]}"; do
  "$CXX" "${cxxflags[@]}" -c "$src" -o "${object_of[$src]}" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || { echo "build-macos: compilation failed" >&2; exit 1; }

for name in $functions; do
  objects=()
  for src in $(cmake -DFUNCTION="$name" -P "$root/platforms/sources.cmake" 2>&1); do
    objects+=("${object_of[$src]}")
  done
  "$LD" "${ldflags[@]}" -o "$out/$name.mexmaci64" "${objects[@]}" "${stub_libs[@]}"
  echo "build-macos: $out/$name.mexmaci64 ($(stat -c %s "$out/$name.mexmaci64") bytes)"
done
