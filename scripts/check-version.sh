#!/usr/bin/env bash
# Checks that the copies of the release version (Octave DESCRIPTION, matlab/Contents.m, CHANGELOG.md, README.md) agree with the one in CMakeLists.txt; prints the version.
#
# Usage: scripts/check-version.sh      (exit status 1 and one line per disagreement)
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version="$(cmake -P "$root/scripts/version.cmake" 2>&1)"
failures=0
fail() { echo "check-version: $*" >&2; failures=$((failures + 1)); }

[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "check-version: no version in CMakeLists.txt ($version)" >&2; exit 1; }

description="$(sed -n 's/^Version: *//p' "$root/packaging/octave/DESCRIPTION")"
[ "$description" = "$version" ] || fail "packaging/octave/DESCRIPTION has Version '$description', CMakeLists.txt $version"

# MATLAB's ver reads the second line: "% Version x.y.z dd-Mmm-yyyy".
contents="$(sed -n 2p "$root/matlab/Contents.m")"
[[ "$contents" =~ ^%\ Version\ ${version//./\\.}\ [0-9]{2}-[A-Z][a-z]{2}-[0-9]{4}$ ]] ||
  fail "matlab/Contents.m line 2 is '$contents', expected '% Version $version dd-Mmm-yyyy'"

# The newest CHANGELOG entry is this version.
changelog="$(sed -n 's/^## \[\{0,1\}\([0-9][0-9.]*\)\]\{0,1\}.*/\1/p' "$root/CHANGELOG.md" | head -n 1)"
[ "$changelog" = "$version" ] || fail "the newest entry of CHANGELOG.md is '$changelog', expected $version"

# Every file name with a version in the README names this one.
others="$(grep -o 'shrinkage-[0-9][0-9.]*[0-9]' "$root/README.md" "$root/matlab/README.md" | grep -v "shrinkage-$version\$" || true)"
[ -z "$others" ] || fail "other versions named: $(echo $others)"

[ "$failures" -eq 0 ] || exit 1
echo "$version"
