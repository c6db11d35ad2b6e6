# Sourced by the release tests: unpacks the release of dist/ into a private temporary folder, removed when the test exits.
#
# After `unpack_release DIST`: $version, $work (the temporary folder), $zip,
# $octave_tarball, $src_tarball (the artefacts in DIST) and $toolbox (the
# unpacked zip's shrinkage/ folder). fail() counts a failure; finish exits
# with status 1 when there was any.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  if [ "$failures" -ne 0 ]; then exit 1; fi
  echo "ok: $1"
}

unpack_release() {
  local dist="$1" root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  version="$(cmake -P "$root/scripts/version.cmake" 2>&1)"
  zip="$dist/shrinkage-$version-matlab.zip"
  octave_tarball="$dist/shrinkage-$version.tar.gz"
  src_tarball="$dist/shrinkage-$version-src.tar.gz"
  local f
  for f in "$zip" "$octave_tarball" "$src_tarball" "$dist/SHA256SUMS"; do
    if [ ! -f "$f" ]; then
      echo "FAIL: $f is missing (make release writes it)"
      exit 1
    fi
  done
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  unzip -q "$zip" -d "$work/unpacked"
  toolbox="$work/unpacked/shrinkage"
}
