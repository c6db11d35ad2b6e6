#!/usr/bin/env bash
# Runs the harness's calls through the Linux MEX files and, through our Mach-O loader, through the macOS bundles, and requires the same results bit for bit.
#
# usage: run_bundles.sh EMULATOR REFERENCE_HARNESS REFERENCE_DIR MACHO_HARNESS BUNDLE_DIR BUNDLE_EXTENSION COMPARE WORK_DIR
# EMULATOR prefixes both runs: "" for x86-64 (build/linux/mex against
# build/maci64), "qemu-aarch64 -L /usr/aarch64-linux-gnu" for aarch64
# (build/linux-arm64/mex against build/maca64). Both harnesses link their
# build's host layer and print the same calls; COMPARE is compare_outputs,
# run with --exact: both sides use the same glibc cos and sin, so only NaN
# bits may differ (counted). Every call must also leave nothing leaked and
# no slot overrun.
set -uo pipefail

emulator="$1" reference="$2" reference_dir="$3" macho_harness="$4" bundle_dir="$5" extension="$6" compare="$7"
work="$8"
read -r -a run <<<"$emulator"
root="$(cd "$(dirname "$0")/../.." && pwd)"
names=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$root/functions/list.txt"))
for name in "${names[@]}"; do
  if [ ! -f "$bundle_dir/$name.$extension" ]; then
    echo "FAIL: $bundle_dir/$name.$extension is missing (make macos builds it)"
    exit 1
  fi
done
for program in "$reference" "$macho_harness"; do
  [ -x "$program" ] || { echo "FAIL: $program is missing"; exit 1; }
done
mkdir -p "$work"

"${run[@]}" "$reference" "$reference_dir" mexa64 >"$work/linux.out" || { echo "FAIL: the Linux harness failed"; exit 1; }
"${run[@]}" "$macho_harness" "$bundle_dir" "$extension" >"$work/macos.out" 2>"$work/macos.err" ||
  { echo "FAIL: the harness through the Mach-O loader failed"; cat "$work/macos.err"; exit 1; }

calls=$(grep -c '^call' "$work/macos.out")
bad=$(grep -E '^  (leaked=[1-9]|slots=.* overrun=[1-9])' "$work/macos.out" | wc -l)
echo "$calls calls through $bundle_dir/*.$extension; $bad with a leak or a slot overrun"
[ "$calls" -gt 0 ] && [ "$bad" -eq 0 ] || { echo "FAIL: no calls, or leaks or overruns"; exit 1; }
"$compare" --exact "$work/linux.out" "$work/macos.out"
