#!/usr/bin/env bash
# Brings CMake build folders up to date before the tests that read them: a build of each (nothing to do when current), or a failure saying which make target configures it.
#
# usage: bring_current.sh TARGET FOLDER...
set -uo pipefail
target="$1"
shift
status=0
for folder in "$@"; do
  if [ ! -f "$folder/CMakeCache.txt" ]; then
    echo "FAIL: $folder is not configured: run make $target" >&2
    status=1
  elif ! out="$(cmake --build "$folder" 2>&1)"; then
    printf '%s\n' "$out" | tail -n 40 >&2
    echo "FAIL: $folder does not build: run make $target" >&2
    status=1
  else
    echo "ok: $folder is current"
  fi
done
exit "$status"
