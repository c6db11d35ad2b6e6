#!/usr/bin/env bash
# Writes the release into dist/: the MATLAB toolbox zip, the Octave package, the source tarball and SHA256SUMS, from files already built (make release builds them first).
#
# Usage: scripts/release.sh [output-folder]     (default dist/ in the checkout)
#   shrinkage-<version>-matlab.zip  one folder shrinkage/: every function's
#                                   pre-built MEX file of each platform in
#                                   platforms/prebuilt.txt, the help files,
#                                   Contents.m, LICENSE and README.txt
#   shrinkage-<version>.tar.gz      the Octave package (scripts/package-octave.sh)
#   shrinkage-<version>-src.tar.gz  the sources: git archive of HEAD (in a
#                                   checkout without git: the tree without
#                                   build/ and dist/)
#   SHA256SUMS                      sha256sum of the three
# The version comes from CMakeLists.txt; the script stops when a copy of it
# disagrees (scripts/check-version.sh) or a pre-built file is missing. The
# artefacts are made in a private temporary folder and moved into place last.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dist="${1:-$root/dist}"
version="$(bash "$root/scripts/check-version.sh")"
functions=$(cmake -P "$root/platforms/sources.cmake" 2>&1)

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
toolbox="$stage/zip/shrinkage"
mkdir -p "$toolbox" "$stage/out"

# The pre-built files, every platform for every function, built from this tree.
missing=0
while read -r folder extension target; do
  case "$folder" in '#'* | '') continue ;; esac
  bash "$root/scripts/tree-stamp.sh" check "$target" "$root/$folder" >/dev/null || missing=1
  for name in $functions; do
    file="$root/$folder/$name.$extension"
    if [ -f "$file" ]; then
      cp "$file" "$toolbox/"
    else
      echo "release: $folder/$name.$extension is missing (make $target builds it)" >&2
      missing=1
    fi
  done
done <"$root/platforms/prebuilt.txt"
[ "$missing" -eq 0 ] || exit 1
for name in $functions; do cp "$root/matlab/$name.m" "$toolbox/"; done
cp "$root/matlab/Contents.m" "$root/LICENSE" "$root/packaging/matlab/README.txt" "$toolbox/"

# One time stamp for every entry (the commit's, else now), so the same tree
# gives the same zip.
stamp="$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)"
find "$stage/zip" -exec touch -h -d "@$stamp" {} +
zip_name="shrinkage-$version-matlab.zip"
(cd "$stage/zip" && find shrinkage | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$stage/out/$zip_name")

bash "$root/scripts/package-octave.sh" "$stage/octave" >/dev/null
mv "$stage/octave/shrinkage-$version.tar.gz" "$stage/out/"

src_name="shrinkage-$version-src.tar.gz"
if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "release: note: uncommitted changes are not in $src_name (it is HEAD)" >&2
  fi
  git -C "$root" archive --format=tar.gz --prefix="shrinkage-$version/" -o "$stage/out/$src_name" HEAD
else
  tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git --owner=0 --group=0 --sort=name \
    --transform="s,^\.,shrinkage-$version," -czf "$stage/out/$src_name" .
fi

(cd "$stage/out" && sha256sum "$zip_name" "shrinkage-$version.tar.gz" "$src_name" >SHA256SUMS)

mkdir -p "$dist"
for f in "$zip_name" "shrinkage-$version.tar.gz" "$src_name" SHA256SUMS; do
  mv -f "$stage/out/$f" "$dist/$f"
done
# The tests check that the release comes from the tree they test.
bash "$root/scripts/tree-stamp.sh" write "$dist"
echo "release: $dist"
(cd "$dist" && for f in "$zip_name" "shrinkage-$version.tar.gz" "$src_name" SHA256SUMS; do
  printf '  %-34s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done)
