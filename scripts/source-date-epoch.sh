#!/usr/bin/env bash
# Prints the one time stamp that every file of the release carries (seconds since 1970, UTC), so that the same tree gives the same bytes whenever it is built.
#
# usage: source-date-epoch.sh [ROOT]        (default: this checkout)
#   SOURCE_DATE_EPOCH, when set (digits only), wins;
#   else, when ROOT is the top of a git checkout, the committer time of HEAD;
#   else (an unpacked source tarball) the newest modification time of the
#   tree's files outside build/, dist/ and .git/: git archive gives every
#   file the commit's time, so an unchanged unpacked tarball yields the same
#   stamp as the checkout it came from.
# A second line says where the stamp came from.
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  case "$SOURCE_DATE_EPOCH" in
    *[!0-9]*)
      echo "source-date-epoch: SOURCE_DATE_EPOCH='$SOURCE_DATE_EPOCH' is not a number of seconds" >&2
      exit 1
      ;;
  esac
  printf '%s\nset in SOURCE_DATE_EPOCH\n' "$SOURCE_DATE_EPOCH"
elif [ "$(git -C "$root" rev-parse --show-prefix 2>/dev/null || echo none)" = "" ] &&
  git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  # ROOT is the top of a git checkout (not a tarball unpacked inside one).
  printf '%s\nthe commit'"'"'s time\n' "$(git -C "$root" log -1 --format=%ct)"
else
  newest="$(find "$root" \( -path "$root/build" -o -path "$root/dist" -o -path "$root/.git" \) -prune \
    -o -type f -printf '%Ts\n' | sort -n | tail -n 1)"
  [ -n "$newest" ] || { echo "source-date-epoch: no files under $root" >&2; exit 1; }
  printf '%s\nthe newest file time\n' "$newest"
fi
