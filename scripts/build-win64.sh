#!/usr/bin/env bash
# Cross-builds the four MEX files for 64-bit Windows with MinGW-w64 in both API forms (build/win64/*.mexw64 interleaved complex, as mex -R2018a; build/win64/separate/*.mexw64 separate complex, as mex -R2017b -compatibleArrayDims), and the Wine test kit (our host DLLs, a harness and the API-check fixtures) in build/win64/test.
#
# A MEX file links against import libraries made from our own .def files
# (platforms/windows), so it imports libmx.dll and libmex.dll by name and
# exactly the functions it calls. The compiler's runtime is linked statically:
# the host puts its own libstdc++-6.dll on the search path, and a MEX file that
# needs MinGW's runtime DLLs fails to load. The test kit lives in a subfolder
# so that our stand-in libmx.dll never sits next to the deliverables.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/jobs.sh"
out="$root/build/win64"
defs="$root/platforms/windows"
prefix="${MINGW_PREFIX:-x86_64-w64-mingw32}"
CXX="$prefix-g++"
DLLTOOL="$prefix-dlltool"

# -muse-unaligned-vector-move: GCC may spill AVX registers with aligned moves
# to a stack that Win64 aligns to 16 bytes only (GCC bug 54412); unaligned
# moves cost nothing on aligned data and cannot fault.
common=(
  -std=c++17 -O2 -ffp-contract=off -fno-fast-math -fno-math-errno
  -Wa,-muse-unaligned-vector-move
  -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
  -ffunction-sections -fdata-sections
  -I"$root"
  -ffile-prefix-map="$root"=.
)
link_static=(-static-libgcc -static-libstdc++ -Wl,--gc-sections)
# The shipped files carry the same bytes from every build of a tree: no link
# time in the PE header and export table, and the default DLL base (ASLR
# moves it anyway) instead of one hashed from the output's full path.
link_reproducible=(-Wl,--no-insert-timestamp -Wl,--disable-auto-image-base)

mkdir -p "$out/obj" "$out/separate/obj" "$out/lib" "$out/test/obj" "$out/test/api"

# Import libraries of the host's libraries, from our own lists. dlltool
# leaves empty temporary files behind in TMPDIR: give it a private one.
dlltool_tmp="$(mktemp -d)"
trap 'rm -rf "$dlltool_tmp"' EXIT
TMPDIR="$dlltool_tmp" "$DLLTOOL" -d "$defs/libmx.def" -l "$out/lib/libmx.a"
TMPDIR="$dlltool_tmp" "$DLLTOOL" -d "$defs/libmex.def" -l "$out/lib/libmex.a"

functions=$(cmake -P "$root/platforms/sources.cmake" 2>&1)

# Compiles "source object flags..." in the background (at most JOBS at once);
# `finish` waits for all.
pids=()
compile() {
  local src="$1" obj="$2"
  shift 2
  jobs_slot
  "$CXX" "${common[@]}" "$@" -c "$src" -o "$obj" &
  pids+=($!)
}
finish() {
  local status=0 pid
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  pids=()
  [ "$status" -eq 0 ] || { echo "build-win64: compilation failed" >&2; exit 1; }
}
object_for() {
  local rel="${1#"$root"/}"
  echo "$2/${rel//\//_}.o"
}

# The MEX files of each form: every source once (the core is the same object
# in each file). The interleaved form goes into build/win64, the separate
# one into build/win64/separate.
forms=("$out -DMX_HAS_INTERLEAVED_COMPLEX=1" "$out/separate")
declare -A seen=()
for name in $functions; do
  for src in $(cmake -DFUNCTION="$name" -P "$root/platforms/sources.cmake" 2>&1); do
    [ -n "${seen[$src]:-}" ] && continue
    seen["$src"]=1
    for form in "${forms[@]}"; do
      read -r folder define <<<"$form"
      compile "$src" "$(object_for "$src" "$folder/obj")" -DSHRINKAGE_OWN_HOST $define
    done
  done
done

# The test kit: our host layer as libmx.dll and libmex.dll, and the harness
# with the core's direction table (same flags as in the MEX files).
host_mx=("$root/host/mx.cpp" "$root/host/block.cpp")
host_mex=("$root/host/mex.cpp")
for src in "${host_mx[@]}" "$root/host/mex.cpp"; do
  compile "$src" "$(object_for "$src" "$out/test/obj")" -DHOST_BUILDING_LIBRARY
done
# The harness also links the thread layer (harness --threads prints the
# thread counts the MEX files would use).
harness_sources=("$root/tests/windows/harness.cpp" "$root/tests/windows/load_native.cpp" "$root/core/shrinkage.cpp"
  "$root/core/threads.cpp" "$root/core/threads_win32.cpp")
for src in "${harness_sources[@]}"; do
  compile "$src" "$(object_for "$src" "$out/test/obj")" -DHARNESS_THREAD_LAYER
done
finish

# The API-check fixtures (tests/support/api_fixtures.txt): small files whose
# declaration does or does not match their imports.
while IFS='|' read -r fixture names release api; do
  case "$fixture" in '#'* | '') continue ;; esac
  flags=()
  [ "$names" = interleaved ] && flags+=(-DFIXTURE_INTERLEAVED_NAMES)
  [ "$api" = none ] || flags+=(-DFIXTURE_RELEASE="${release}u" -DFIXTURE_API="${api}u")
  (cd "$out" && "$prefix-gcc" -O2 -Wall -Wextra -shared -s "${flags[@]}" -o "test/api/$fixture.mexw64" \
    "$root/tests/support/api_fixture.c" -Llib -lmex)
done <"$root/tests/support/api_fixtures.txt"

for form in "${forms[@]}"; do
  read -r folder _ <<<"$form"
  for name in $functions; do
    objects=()
    for src in $(cmake -DFUNCTION="$name" -P "$root/platforms/sources.cmake" 2>&1); do
      objects+=("$(object_for "$src" "$folder/obj")")
    done
    # The import libraries by a relative path: the linker orders the import
    # table by archive path, so an absolute one would sort the checkout's
    # folder against the system's (/tmp before /usr, /work after).
    (cd "$out" && "$CXX" -shared -s -o "$folder/$name.mexw64" "${objects[@]}" "$defs/mexfunction.def" \
      "${link_static[@]}" "${link_reproducible[@]}" -Llib -lmx -lmex)
    echo "build-win64: $folder/$name.mexw64 ($(stat -c %s "$folder/$name.mexw64") bytes)"
  done
done

host_objects() {
  local src
  for src in "$@"; do object_for "$src" "$out/test/obj"; done
}
# shellcheck disable=SC2046
"$CXX" -shared -o "$out/test/libmx.dll" $(host_objects "${host_mx[@]}") \
  "${link_static[@]}" -Wl,--out-implib,"$out/test/libmx.dll.a"
# shellcheck disable=SC2046
"$CXX" -shared -o "$out/test/libmex.dll" $(host_objects "${host_mex[@]}") \
  "${link_static[@]}" -Wl,--out-implib,"$out/test/libmex.dll.a"
# shellcheck disable=SC2046
"$CXX" -o "$out/test/harness.exe" \
  $(host_objects "${harness_sources[@]}") \
  "${link_static[@]}" "$out/test/libmx.dll.a" "$out/test/libmex.dll.a"
echo "build-win64: test kit in $out/test (harness.exe, libmx.dll, libmex.dll)"
# The tools and static runtime behind the shipped files, for the release's BUILDINFO.
bash "$root/scripts/toolchain-info.sh" "win64 compiler=$CXX" "win64 linker=$("$CXX" -print-prog-name=ld)" \
  "win64 dlltool=$DLLTOOL" "win64 libstdc++=$("$CXX" -print-file-name=libstdc++.a)" \
  "win64 libgcc=$("$CXX" -print-libgcc-file-name)" "win64 C runtime=$("$CXX" -print-file-name=crt2.o)" \
  >"$out/toolchain.txt"
cp "$out/toolchain.txt" "$out/separate/toolchain.txt"
# The tests check that these files come from the tree they test.
bash "$root/scripts/tree-stamp.sh" write "$out" "$out/separate"
