#!/usr/bin/env bash
# Runs memcheck_calls.m in octave-cli under valgrind memcheck and fails on any memory error or definite leak that Octave's named suppressions do not cover, naming those in our files.
#
# Usage: run_memcheck.sh octave-cli folder log-folder
# The functions come from folder: native Octave functions (.oct) when it
# holds them, else MEX files (.mex). Every unsuppressed error fails the run
# (--error-exitcode); errors whose stack passes through one of our MEX files
# are listed separately, since those are ours to fix. octave.supp holds only
# Octave's own leaks, each by name. The log stays in log-folder/memcheck.log.
set -uo pipefail

octave_cli="$1"
mex_folder="$(cd "$2" && pwd)"
log_folder="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
names=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$root/functions/list.txt"))
mkdir -p "$log_folder"
log="$log_folder/memcheck.log"

extension=mex
form=interleaved
if [ -f "$mex_folder/shrink.oct" ]; then
  extension=oct
  form=native
fi
for name in "${names[@]}"; do
  if [ ! -f "$mex_folder/$name.$extension" ]; then
    echo "run_memcheck: $mex_folder/$name.$extension is missing" >&2
    exit 1
  fi
done

# --keep-debuginfo: Octave unloads the MEX files before the leak check at
# exit; without it their frames would show as ??? there. --vgdb=no: no
# debugger pipes in /tmp; what valgrind and Octave still put in TMPDIR goes
# to a private folder.
private_tmp="$(mktemp -d)"
trap 'rm -rf "$private_tmp"' EXIT
start=$(date +%s)
TMPDIR="$private_tmp" SHRINKAGE_OCTAVE_MEX_DIR="$mex_folder" SHRINKAGE_OCTAVE_FORM="$form" valgrind --tool=memcheck --error-exitcode=42 \
  --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --keep-debuginfo=yes --num-callers=50 --vgdb=no \
  --suppressions="$here/octave.supp" --gen-suppressions=all --log-file="$log" \
  "$octave_cli" --norc --no-history --no-window-system "$here/memcheck_calls.m"
status=$?
end=$(date +%s)

summary=$(grep -E "ERROR SUMMARY" "$log" | tail -n 1 | sed 's/^==[0-9]*== //')
# Error records are the blocks between blank log lines. Ours have a frame in
# one of our files: every call into them passes through mexFunction (or the
# native function F<name>), and a frame without source information names the
# file of the folder.
alternatives="${names[*]}"
ours_filter='BEGIN { RS = "==[0-9]+== \n" }
  (index($0, dir) || / mexFunction \(/ || / F('"${alternatives// /|}"')\(/) && /(Invalid|uninitialised|Uninitialised|lost|Mismatched|overlap|Syscall|Source and destination)/'
ours=$(awk -v dir="$mex_folder/" "$ours_filter { n++ } END { print n + 0 }" "$log")
echo "run_memcheck: $summary; in our $extension files: $ours; $((end - start)) s; log $log"
if [ "$ours" -ne 0 ]; then
  echo "run_memcheck: errors in our $extension files:" >&2
  awk -v dir="$mex_folder/" "$ours_filter" "$log" >&2
  exit 1
fi
if [ "$status" -eq 42 ]; then
  echo "run_memcheck: unsuppressed errors outside our MEX files (see the log; suppress Octave's own only by name in octave.supp)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "run_memcheck: memcheck_calls.m failed (status $status)" >&2
  exit 1
fi
exit 0
