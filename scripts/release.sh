#!/usr/bin/env bash
# Writes the release into dist/: the MATLAB toolbox zip, the Octave package, the source tarball and SHA256SUMS, from files already built (make release builds them first).
#
# Usage: scripts/release.sh [output-folder]     (default dist/ in the checkout)
#   shrinkage-<version>-matlab.zip  one folder shrinkage/: every function's
#                                   pre-built MEX file of each set in
#                                   platforms/prebuilt.txt (interleaved
#                                   complex in shrinkage/, separate complex
#                                   in shrinkage/R2017b_and_older/), the help
#                                   files and Contents.m in each of the two,
#                                   LICENSE and README.txt
#   shrinkage-<version>.tar.gz      the Octave package (scripts/package-octave.sh)
#   shrinkage-<version>-src.tar.gz  the sources: git archive of HEAD (in a
#                                   checkout without git: the tree without
#                                   build/ and dist/)
#   SHA256SUMS                      sha256sum of the three
#   BUILDINFO                       the commit, the time stamp and the tools
#                                   used (a rebuild with the same ones gives
#                                   the same SHA256SUMS)
# The version comes from CMakeLists.txt; the script stops when a copy of it
# disagrees (scripts/check-version.sh) or a pre-built file is missing. The
# artefacts are made in a private temporary folder and moved into place last.
#
# The same tree gives the same bytes whenever, wherever and by whomever it is
# built: every archive entry has the time of scripts/source-date-epoch.sh
# (SOURCE_DATE_EPOCH if set, else the commit's), sorted names, modes from the
# executable bits alone (not the umask), owner root or none, and no gzip
# name or time.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dist="${1:-$root/dist}"
version="$(bash "$root/scripts/check-version.sh")"
functions=$(cmake -P "$root/platforms/sources.cmake" 2>&1)

# A git checkout of its own (an unpacked source tarball inside some other
# repository is not one).
in_git=no
if [ "$(git -C "$root" rev-parse --show-prefix 2>/dev/null || echo none)" = "" ] &&
  git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  in_git=yes
fi
stamp_lines="$(bash "$root/scripts/source-date-epoch.sh" "$root")"
stamp="${stamp_lines%%$'\n'*}" stamp_source="${stamp_lines#*$'\n'}"
# The Octave package below takes the same time.
export SOURCE_DATE_EPOCH="$stamp"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
toolbox="$stage/zip/shrinkage"
mkdir -p "$toolbox" "$stage/out"

# The pre-built files, every platform for every function, built from this
# tree: each CMake build folder (a set's folder, or the one above it for
# separate/) is brought up to date first, which does nothing when it is.
missing=0
while read -r folder extension target subfolder; do
  case "$folder" in '#'* | '') continue ;; esac
  build="$root/$folder"
  [ -f "$build/CMakeCache.txt" ] || build="$(dirname "$build")"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "release: $folder is not built (make $target builds it)" >&2
    missing=1
    continue
  elif ! cmake --build "$build" >/dev/null; then
    echo "release: $folder does not build (make $target)" >&2
    missing=1
    continue
  fi
  mkdir -p "$toolbox/$subfolder"
  for name in $functions; do
    file="$root/$folder/$name.$extension"
    if [ -f "$file" ]; then
      cp "$file" "$toolbox/$subfolder/"
    else
      echo "release: $folder/$name.$extension is missing (make $target builds it)" >&2
      missing=1
    fi
  done
done <"$root/platforms/prebuilt.txt"
[ "$missing" -eq 0 ] || exit 1
# Each folder of MEX files gets the help files and Contents.m, so that the
# one folder a user adds gives the functions and their help.
for subfolder in $(awk '!/^#/ && NF {print $4}' "$root/platforms/prebuilt.txt" | sort -u); do
  for name in $functions; do cp "$root/matlab/$name.m" "$toolbox/$subfolder/"; done
  cp "$root/matlab/Contents.m" "$toolbox/$subfolder/"
done
cp "$root/LICENSE" "$root/packaging/matlab/README.txt" "$toolbox/"

# One time stamp and fixed modes for every entry, so the same tree gives the
# same zip; zip -X leaves out the owner and the exact times, and TZ=UTC makes
# the DOS times it stores independent of the builder's time zone.
chmod -R u=rwX,go=rX "$stage/zip"
find "$stage/zip" -exec touch -h -d "@$stamp" {} +
zip_name="shrinkage-$version-matlab.zip"
(cd "$stage/zip" && find shrinkage | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$stage/out/$zip_name")

bash "$root/scripts/package-octave.sh" "$stage/octave" >/dev/null
mv "$stage/octave/shrinkage-$version.tar.gz" "$stage/out/"

src_name="shrinkage-$version-src.tar.gz"
if [ "$in_git" = yes ]; then
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "release: note: uncommitted changes are not in $src_name (it is HEAD)" >&2
  fi
  # git archive gives every file the commit's time; the builder's git
  # configuration must not change the modes, and the one gzip of the other
  # archives compresses it.
  git -C "$root" -c tar.umask=0022 archive --format=tar --prefix="shrinkage-$version/" HEAD |
    gzip -n >"$stage/out/$src_name"
else
  tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git --format=gnu --sort=name \
    --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX --mtime="@$stamp" \
    --transform="s,^\.,shrinkage-$version," -cf - . | gzip -n >"$stage/out/$src_name"
fi

(cd "$stage/out" && sha256sum "$zip_name" "shrinkage-$version.tar.gz" "$src_name" >SHA256SUMS)

# What a rebuild needs to give the same sums: the commit, the time stamp and
# the tools (each pre-built folder's list, then those of this script).
{
  echo "shrinkage $version"
  if [ "$in_git" = yes ]; then
    changes=""
    [ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] || changes=" with uncommitted changes"
    echo "commit: $(git -C "$root" rev-parse HEAD)$changes"
  else
    echo "commit: none (not a git checkout)"
  fi
  echo "SOURCE_DATE_EPOCH: $stamp ($(TZ=UTC date -d "@$stamp" '+%Y-%m-%d %H:%M:%S UTC'): $stamp_source)"
  while read -r folder _; do
    case "$folder" in '#'* | '') continue ;; esac
    cat "$root/$folder/toolchain.txt" 2>/dev/null || echo "$folder: no toolchain.txt (built before it was written)"
  done <"$root/platforms/prebuilt.txt" | awk '!seen[$0]++'
  bash "$root/scripts/toolchain-info.sh" "release zip=zip" "release tar=tar" "release gzip=gzip" "release git=git"
} >"$stage/out/BUILDINFO"

mkdir -p "$dist"
for f in "$zip_name" "shrinkage-$version.tar.gz" "$src_name" SHA256SUMS BUILDINFO; do
  mv -f "$stage/out/$f" "$dist/$f"
done
# The tests check that the release comes from the tree they test.
bash "$root/scripts/tree-stamp.sh" write "$dist"
echo "release: $dist"
(cd "$dist" && for f in "$zip_name" "shrinkage-$version.tar.gz" "$src_name" SHA256SUMS BUILDINFO; do
  printf '  %-34s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done)
