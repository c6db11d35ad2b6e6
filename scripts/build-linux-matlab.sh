#!/usr/bin/env bash
# Builds the four MEX files for MATLAB on 64-bit Linux in both API forms (build/glnxa64/*.mexa64 interleaved complex, as mex -R2018a; build/glnxa64/separate/*.mexa64 separate complex with 32-bit dimensions, as mex -R2017b -compatibleArrayDims), linked against link stubs of MATLAB's libmx.so and libmex.so made here.
#
# Built like the Windows files: each form with the names host/mx.h gives it
# (the _800 names in the interleaved one), none of the test builds' hooks, the C++ runtime
# linked statically (MATLAB ships its own libstdc++, which may be older or
# newer than ours), no RUNPATH (MATLAB finds its libmx.so and libmex.so
# itself). The link stubs are shared libraries of empty functions with the
# names the code imports, taken from the Windows import lists
# (platforms/windows/libmx.def, libmex.def), and the sonames libmx.so and
# libmex.so; they only satisfy the linker and are never shipped or loaded.
# Each file exports mexFunction and mexfilerequiredapiversion alone
# (platforms/linux/mexfunction.map).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/jobs.sh"
out="$root/build/glnxa64"
CXX="${LINUX_MATLAB_CXX:-g++}"
CC="${LINUX_MATLAB_CC:-gcc}"

# The flags of the Linux build in CMake (CMakeLists.txt), so the results are
# the same bits. Without exceptions (the code throws none), the entry's
# floating-point scope needs no unwinding code, whose static copy would
# import glibc 2.34 and 2.35 symbols. Loops are not turned into memcpy
# calls (the entry's copy of its outputs into the slots became one), which
# would import memcpy@GLIBC_2.14; nothing in the arithmetic changes.
cxxflags=(
  -std=c++17 -O2 -ffp-contract=off -fno-fast-math -fno-math-errno -fno-exceptions
  -fno-tree-loop-distribute-patterns
  -fPIC -fvisibility=hidden -fvisibility-inlines-hidden
  -ffunction-sections -fdata-sections
  -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
  -DSHRINKAGE_OWN_HOST -DSHRINKAGE_GLIBC_BASELINE -I"$root"
  -ffile-prefix-map="$root"=.
)
ldflags=(
  -shared -s -static-libstdc++ -static-libgcc
  -Wl,--version-script="$root/platforms/linux/mexfunction.map" -Wl,--no-undefined
  -Wl,--gc-sections -Wl,--as-needed -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now
)

mkdir -p "$out/obj" "$out/separate/obj" "$out/lib"

# The link stubs: one empty function per imported name.
for lib in libmx libmex; do
  awk 'found && NF {print "void " $1 "(void) {}"} /^EXPORTS/ {found = 1}' \
    "$root/platforms/windows/$lib.def" >"$out/lib/$lib-stub.c"
  "$CC" -shared -fPIC -o "$out/lib/$lib.so" -Wl,-soname,"$lib.so" "$out/lib/$lib-stub.c"
done

functions=$(cmake -P "$root/platforms/sources.cmake" 2>&1)
object_for() {
  local rel="${1#"$root"/}"
  echo "$2/obj/${rel//\//_}.o"
}

# Every source once per form (the core is the same object in each file), at
# most JOBS compilers at once.
forms=("$out -DMX_HAS_INTERLEAVED_COMPLEX=1" "$out/separate")
declare -A seen=()
pids=()
for name in $functions; do
  for src in $(cmake -DFUNCTION="$name" -P "$root/platforms/sources.cmake" 2>&1); do
    [ -n "${seen[$src]:-}" ] && continue
    seen["$src"]=1
    for form in "${forms[@]}"; do
      read -r folder define <<<"$form"
      jobs_slot
      "$CXX" "${cxxflags[@]}" $define -c "$src" -o "$(object_for "$src" "$folder")" &
      pids+=($!)
    done
  done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || { echo "build-linux-matlab: compilation failed" >&2; exit 1; }

for form in "${forms[@]}"; do
  read -r folder _ <<<"$form"
  for name in $functions; do
    objects=()
    for src in $(cmake -DFUNCTION="$name" -P "$root/platforms/sources.cmake" 2>&1); do
      objects+=("$(object_for "$src" "$folder")")
    done
    # libpthread.so.0 by name: on a glibc before 2.34 the thread functions live there.
    "$CXX" -o "$folder/$name.mexa64" "${objects[@]}" "${ldflags[@]}" -L"$out/lib" -lmx -lmex -lm \
      -Wl,--no-as-needed -l:libpthread.so.0 -Wl,--as-needed
    echo "build-linux-matlab: $folder/$name.mexa64 ($(stat -c %s "$folder/$name.mexa64") bytes)"
  done
done
# The tools and static runtime behind these files, for the release's BUILDINFO.
bash "$root/scripts/toolchain-info.sh" "linux compiler=$CXX" "linux linker=$("$CXX" -print-prog-name=ld)" \
  "linux libstdc++=$("$CXX" -print-file-name=libstdc++.a)" "linux libgcc=$("$CXX" -print-libgcc-file-name)" \
  "linux C library=$("$CXX" -print-file-name=crti.o)" >"$out/toolchain.txt"
cp "$out/toolchain.txt" "$out/separate/toolchain.txt"
# The release checks that these files come from the tree it packs.
bash "$root/scripts/tree-stamp.sh" write "$out" "$out/separate"
