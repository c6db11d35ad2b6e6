#!/usr/bin/env bash
# Makes the Octave package build/package/shrinkage-<version>.tar.gz (DESCRIPTION, COPYING, INDEX, inst/ help files, PKG_ADD, PKG_DEL and shrinkage/Contents.m, src/ sources and Makefile).
#
# Usage: scripts/package-octave.sh [output-folder]
# pkg install builds the native Octave functions (.oct) from src/ with
# the package's copy of matlab/build_shrinkage.m, which takes each one's
# docstring from the copy of its help file beside it in src/matlab/; the
# sources keep their folders (core/, gateway/, functions/, simd/), so their
# include paths hold unchanged.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build/package}"
meta="$root/packaging/octave"
# The version is CMakeLists.txt's; DESCRIPTION keeps a copy that must agree.
version="$(cmake -P "$root/scripts/version.cmake" 2>&1)"
if [ "$(sed -n 's/^Version: *//p' "$meta/DESCRIPTION")" != "$version" ]; then
  echo "package-octave: the Version of $meta/DESCRIPTION is not $version (CMakeLists.txt)" >&2
  exit 1
fi
name="shrinkage-$version"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
top="$stage/$name"
mkdir -p "$top/inst/shrinkage" "$top/src/matlab"

functions=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$root/functions/list.txt"))
cp "$meta/DESCRIPTION" "$meta/COPYING" "$top/"
cp "$meta/PKG_ADD" "$top/inst/"
# INDEX and PKG_DEL name every function of functions/list.txt: a line of
# theirs that holds @FUNCTION@ stands for one line per function, with the
# function's name in its place.
for_each_function() {
  awk -v names="${functions[*]}" '
    /@FUNCTION@/ { n = split(names, f, " "); for (i = 1; i <= n; i++) { line = $0; gsub(/@FUNCTION@/, f[i], line); print line }; next }
    { print }' "$1"
}
for_each_function "$meta/INDEX" >"$top/INDEX"
for_each_function "$meta/PKG_DEL" >"$top/inst/PKG_DEL"
# help shrinkage prints the Contents.m of a folder named shrinkage on the
# path: PKG_ADD puts this subfolder, which holds nothing else, on it.
cp "$root/matlab/Contents.m" "$top/inst/shrinkage/"
for function in "${functions[@]}"; do
  cp "$root/matlab/$function.m" "$top/inst/"
  cp "$root/matlab/$function.m" "$top/src/matlab/"
done
cp "$root/matlab/build_shrinkage.m" "$top/src/matlab/"
cp "$meta/Makefile" "$top/src/Makefile"
# The sources and every header beside them; the host layer is Octave's own.
for dir in core gateway functions simd; do
  mkdir -p "$top/src/$dir"
  cp "$root/$dir"/*.cpp "$root/$dir"/*.h "$top/src/$dir/"
done
cp "$root/functions/list.txt" "$top/src/functions/"

# The same tree gives the same bytes whoever packs it, wherever and whenever:
# names sorted, owner root, modes from the executable bits alone (not the
# umask), every time the tree's (scripts/source-date-epoch.sh), and gzip
# without a name or time of its own.
# Both lines are read and the first kept: `| head -n 1` could end the script
# before it writes its second line, and pipefail would then fail this one.
epoch="$(bash "$root/scripts/source-date-epoch.sh" "$root")"
epoch="${epoch%%$'\n'*}"
mkdir -p "$out"
tar -C "$stage" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  --mode=u=rwX,go=rX --mtime="@$epoch" -cf - "$name" | gzip -n >"$out/$name.tar.gz"
echo "package-octave: $out/$name.tar.gz"
