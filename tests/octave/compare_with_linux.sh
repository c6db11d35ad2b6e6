#!/usr/bin/env bash
# Runs dump_cases.m in Octave against the Octave MEX files, replays the same calls through our Linux MEX files, and fails unless both results match byte for byte.
#
# Usage: compare_with_linux.sh <octave-cli> <octave_linux_dump> <work-folder> [separate|interleaved]
# Environment: SHRINKAGE_OCTAVE_MEX_DIR, SHRINKAGE_OCTAVE_TEST_DIR (as for the other Octave tests).
# The form (default separate) selects the Linux MEX files of the same complex form.
set -euo pipefail
octave="$1"
replay="$2"
work="$3"
form="${4:-separate}"
mkdir -p "$work"
export SHRINKAGE_DUMP_CASES="$work/cases.txt"
export SHRINKAGE_DUMP_RESULTS="$work/octave-results.txt"
rm -f "$SHRINKAGE_DUMP_CASES" "$SHRINKAGE_DUMP_RESULTS" "$work/linux-results.txt"

# Judged by the exit status and the files, not by what octave-cli prints on stderr at exit.
"$octave" --norc --no-history --no-window-system "$SHRINKAGE_OCTAVE_TEST_DIR/dump_cases.m"
"$replay" "$SHRINKAGE_DUMP_CASES" "$work/linux-results.txt" "$form"

if [ ! -s "$SHRINKAGE_DUMP_RESULTS" ]; then
  echo "compare_with_linux: Octave wrote no results" >&2
  exit 1
fi
if ! cmp -s "$SHRINKAGE_DUMP_RESULTS" "$work/linux-results.txt"; then
  echo "compare_with_linux: Octave and Linux results differ; first differences (long lines cut):" >&2
  diff "$SHRINKAGE_DUMP_RESULTS" "$work/linux-results.txt" | cut -c1-200 | head -40 >&2 || true
  exit 1
fi
echo "compare_with_linux: Octave and Linux results ($form complex) are identical ($(grep -c '^case ' "$SHRINKAGE_DUMP_RESULTS") calls)"
