#!/usr/bin/env bash
# Runs the harness on the Linux MEX files and, under Wine, on the Windows ones, and compares the two outputs.
#
# usage: run_under_wine.sh NATIVE_HARNESS LINUX_MEX_DIR WIN64_DIR COMPARE WORK_DIR [MEXW64_DIR...]
#        run_under_wine.sh --threads WIN64_DIR WORK_DIR
#        run_under_wine.sh --api WIN64_DIR WORK_DIR
# WIN64_DIR holds the test kit (test/harness.exe, our libmx.dll and libmex.dll)
# and the Wine prefix; the .mexw64 files come from each MEXW64_DIR (default
# WIN64_DIR and WIN64_DIR/separate, the two API forms), for example an
# unpacked release; each folder's run is compared with the Linux one (both
# forms give the same output). With --threads, the Windows thread layer's
# counts under several affinities and settings instead
# (tests/support/check_thread_counts.sh); with --api, the harness's loader
# on the API-check fixtures of test/api (tests/support/check_api_loads.sh).
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
threads=0 api=0
if [ "${1:-}" = --threads ]; then
  threads=1 win64_dir="$2" work="$3"
elif [ "${1:-}" = --api ]; then
  api=1 win64_dir="$2" work="$3"
else
  harness="$1" linux_dir="$2" win64_dir="$3" compare="$4" work="$5"
  mex_dirs=("${@:6}")
  [ "${#mex_dirs[@]}" -gt 0 ] || mex_dirs=("$win64_dir" "$win64_dir/separate")
fi
wine="$(command -v wine64 || true)"
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
  echo "FAIL: wine64 not found (Debian package wine64)"
  exit 1
fi
if [ ! -f "$win64_dir/test/harness.exe" ]; then
  echo "FAIL: $win64_dir/test/harness.exe is missing (make win64 builds it)"
  exit 1
fi
mkdir -p "$work"

[ "$threads" -eq 1 ] || [ "$api" -eq 1 ] || "$harness" "$linux_dir" mexa64 >"$work/linux.out" || { echo "FAIL: the Linux harness failed"; exit 1; }

# The prefix lives beside the build; the first run creates it (several
# seconds). Wine keeps its server's socket and lock under TMPDIR and leaves
# the folder there, and its menu builder writes menus, MIME types and
# desktop entries under HOME: both point into one private folder (and the
# menu builder is off), removed once the server, which outlives the program
# by a few seconds, has gone.
private="$(mktemp -d)"
mkdir "$private/home" "$private/tmp"
export WINEPREFIX="$win64_dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$private/home" TMPDIR="$private/tmp"
wineserver="$(dirname "$(readlink -f "$wine")")/wineserver"
finish() {
  [ -x "$wineserver" ] && "$wineserver" -w
  rm -rf "$private"
}
trap finish EXIT
if [ "$threads" -eq 1 ]; then
  cd "$win64_dir/test" && bash "$here/../support/check_thread_counts.sh" "$wine" harness.exe --threads
  exit
fi
if [ "$api" -eq 1 ]; then
  # The fixtures lie beside harness.exe's folder; the host DLLs beside it.
  (cd "$win64_dir/test" && bash "$here/../support/check_api_loads.sh" api mexw64 \
    "$wine" "Z:$(pwd | tr / '\\')\\harness.exe")
  exit
fi
status=0
for mex_dir in "${mex_dirs[@]}"; do
  # Wine maps drive Z: to the root of the file system.
  windows_mex_dir="Z:$(cd "$mex_dir" && pwd | tr / '\\')"
  echo "$mex_dir:"
  (cd "$win64_dir/test" && "$wine" harness.exe "$windows_mex_dir" mexw64) >"$work/windows.out" 2>"$work/wine.err" ||
    { echo "FAIL: the harness under Wine failed"; tail -n 20 "$work/wine.err"; status=1; continue; }
  "$compare" "$work/linux.out" "$work/windows.out" || status=1
done
exit "$status"
