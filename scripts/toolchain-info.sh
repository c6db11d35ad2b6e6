#!/usr/bin/env bash
# Prints the version of each tool and runtime file a build used, one a line, for dist/BUILDINFO: a rebuild gives the release's bytes only with the same ones.
#
# usage: toolchain-info.sh NAME=WHAT...
#   WHAT is a program (its version line is printed) or a file such as a static
#   runtime library (its path); either way followed, where dpkg knows it, by
#   the Debian package that holds it and that package's version.
set -euo pipefail

# The Debian package owning a file (the one behind its symbolic links first),
# as "package version", or nothing. dpkg records /bin/... for some files that
# merged /usr keeps in /usr/bin.
package_of() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local candidate owner
  local real
  real="$(readlink -f "$1")"
  for candidate in "$real" "$1" "${real#/usr}" "${1#/usr}"; do
    owner="$(dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | sed 's/: \/.*//' || true)"
    if [ -n "$owner" ]; then
      printf '%s %s' "$owner" "$(dpkg-query -W -f='${Version}' "$owner" 2>/dev/null | head -n 1)"
      return 0
    fi
  done
}

for item in "$@"; do
  name="${item%%=*}" what="${item#*=}"
  if [ -f "$what" ] && [ ! -x "$what" ]; then
    path="$(readlink -f "$what")"
    version="$path"
  else
    path="$(command -v "$what" || true)"
    if [ -z "$path" ]; then
      echo "$name: not found"
      continue
    fi
    # The first line that holds a version number (zip prints its copyright first).
    version="$("$path" --version 2>&1 </dev/null | grep -m 1 '[0-9]\.[0-9]' || true)"
    [ -n "$version" ] || version="$("$path" --version 2>&1 </dev/null | head -n 1 || true)"
  fi
  package="$(package_of "$path")"
  printf '%s: %s%s\n' "$name" "$version" "${package:+ [$package]}"
done
