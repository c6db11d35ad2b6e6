#!/usr/bin/env bash
# Builds the four native Octave functions with AddressSanitizer and runs asan_calls.m in an Octave with libasan preloaded: every output block must be freed by Octave the way it was allocated (alloc_dealloc_mismatch), and no call may touch memory outside its blocks.
#
# Usage: asan_native.sh <octave-cli> <log-folder>
# Environment: SHRINKAGE_ROOT, SHRINKAGE_OCTAVE_TEST_DIR.
# Octave itself is not built with the sanitizer; preloading the runtime puts
# its allocator under every malloc and operator new of the process, so
# Octave's own frees of our blocks and its arrays' bounds are checked too.
# Leak checking is off: Octave keeps blocks to exit by design (see
# tests/valgrind/octave.supp, which memcheck runs with). The build and its
# docstring headers go to a private folder, removed afterwards.
set -uo pipefail
octave="$1"
log_folder="$2"
mkdir -p "$log_folder"
rm -f "$log_folder"/asan.log*
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

runtime="$(gcc -print-file-name=libasan.so)"
if [ ! -e "$runtime" ]; then
  echo "asan_native: no libasan.so beside gcc ($runtime)" >&2
  exit 1
fi

# The sources and the docstring header come from build_shrinkage, as for
# the regular build; the flags are the regular ones plus the sanitizer.
if ! bash "$SHRINKAGE_OCTAVE_TEST_DIR/build_native_variant.sh" "$octave" "$work" \
    '-O1 -g -fsanitize=address -fno-omit-frame-pointer -ffp-contract=off -fno-math-errno -fvisibility=hidden' \
    '-fsanitize=address'; then
  echo "asan_native: building with -fsanitize=address failed" >&2
  exit 1
fi

# One log per process (the pid is appended); exit code 86 marks a report.
LD_PRELOAD="$runtime" \
  ASAN_OPTIONS="alloc_dealloc_mismatch=1:detect_leaks=0:halt_on_error=1:exitcode=86:log_path=$log_folder/asan.log" \
  SHRINKAGE_OCTAVE_MEX_DIR="$work" SHRINKAGE_OCTAVE_FORM=native TMPDIR="$work" \
  "$octave" --norc --no-history --no-window-system "$SHRINKAGE_OCTAVE_TEST_DIR/asan_calls.m"
status=$?
if compgen -G "$log_folder/asan.log*" >/dev/null; then
  echo "asan_native: AddressSanitizer reports (status $status):" >&2
  head -n 40 "$log_folder"/asan.log* >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "asan_native: asan_calls.m failed (status $status)" >&2
  exit 1
fi
echo "asan_native: the four native functions under AddressSanitizer, no report"
