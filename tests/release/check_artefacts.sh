#!/usr/bin/env bash
# Checks the release's artefacts themselves: the checksums verify, the zip holds exactly the expected entries with the repository's help files, licence and Contents.m, the Octave package carries the licence and version, and the source tarball holds exactly the committed files.
#
# usage: check_artefacts.sh DIST ROOT
set -uo pipefail
dist="$1" root="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
names=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$root/functions/list.txt"))
unpack_release "$dist"

# SHA256SUMS names the three artefacts and every sum verifies; a copy with
# one byte changed must not.
listed="$(awk '{print $2}' "$dist/SHA256SUMS" | sort)"
want="$(printf '%s\n' "$(basename "$zip")" "$(basename "$octave_tarball")" "$(basename "$src_tarball")" | sort)"
[ "$listed" = "$want" ] || fail "SHA256SUMS lists [$(echo $listed)], expected [$(echo $want)]"
mkdir -p "$work/sums"
cp "$dist/SHA256SUMS" "$zip" "$octave_tarball" "$src_tarball" "$work/sums/"
(cd "$work/sums" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS fails"
printf 'x' | dd of="$work/sums/$(basename "$zip")" bs=1 seek=100 conv=notrunc status=none
(cd "$work/sums" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1) && fail "a changed zip still verifies"

# The zip: exactly the expected entries (no test stand-ins such as our
# libmx.dll, no build folders), one top folder.
entries="$(unzip -Z1 "$zip" | LC_ALL=C sort)"
expected="$(grep -v '^#' "$here/zip_contents.txt" | LC_ALL=C sort)"
if [ "$entries" != "$expected" ]; then
  fail "the zip's entries differ from zip_contents.txt:"
  diff <(echo "$expected") <(echo "$entries") | sed 's/^/  /'
fi
# BUILDINFO names the commit and the one time stamp of every archive entry:
# the commit's unless SOURCE_DATE_EPOCH was set.
buildinfo="$dist/BUILDINFO"
stamp=""
if [ ! -f "$buildinfo" ]; then
  fail "dist/BUILDINFO is missing"
else
  stamp="$(sed -n 's/^SOURCE_DATE_EPOCH: \([0-9]*\) .*/\1/p' "$buildinfo")"
  [ -n "$stamp" ] || fail "BUILDINFO has no SOURCE_DATE_EPOCH line"
  for tool in "win64 compiler" "win64 linker" "macos compiler" "macos linker" "linux compiler" "linux linker" "release gzip"; do
    grep -q "^$tool: .*[0-9]" "$buildinfo" || fail "BUILDINFO does not give the version of the $tool"
  done
  if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    grep -q "^commit: $(git -C "$root" rev-parse HEAD)" "$buildinfo" || fail "BUILDINFO does not name HEAD's commit"
    if grep -q "^SOURCE_DATE_EPOCH: .*the commit's time" "$buildinfo" &&
      [ "$stamp" != "$(git -C "$root" log -1 --format=%ct)" ]; then
      fail "BUILDINFO's time stamp $stamp is not the commit's"
    fi
  fi
fi
# Every entry carries that one time, and no extra fields (their Unix times,
# user and group ids would differ between builds). Zip stores DOS times of
# two-second resolution, rounding odd seconds up; the script writes them in
# UTC. Modes are 755 for folders and executables, 644 otherwise, whatever the
# builder's umask.
if [ -n "$stamp" ]; then
  times="$(python3 - "$zip" "$stamp" <<'PY'
import sys, time, zipfile
path, stamp = sys.argv[1], int(sys.argv[2])
want = time.gmtime(stamp + stamp % 2)[:6]
with zipfile.ZipFile(path) as z:
    for entry in z.infolist():
        if entry.date_time != want:
            print("%s has time %04d-%02d-%02d %02d:%02d:%02d, expected %04d-%02d-%02d %02d:%02d:%02d (the commit's)"
                  % ((entry.filename,) + entry.date_time + want))
        if entry.extra:
            print("%s has extra fields (%d bytes)" % (entry.filename, len(entry.extra)))
        mode = entry.external_attr >> 16 & 0o7777
        if mode not in (0o644, 0o755):
            print("%s has mode %o" % (entry.filename, mode))
PY
)"
  [ -z "$times" ] || fail "the zip's entries do not carry BUILDINFO's time and fixed modes (or it was made at another commit):
$(sed 's/^/  /' <<<"$times" | head -n 10)"
  # Both tarballs: that time, owner root, fixed modes; gzip without a time
  # (bytes 4 to 7) or a file name (flag bit 3).
  for tarball in "$octave_tarball" "$src_tarball"; do
    entries="$(python3 - "$tarball" "$stamp" <<'PY'
import sys, tarfile
path, stamp = sys.argv[1], int(sys.argv[2])
with open(path, "rb") as f:
    head = f.read(10)
if head[4:8] != b"\0\0\0\0" or head[3] & 8:
    print("the gzip header holds a time or a file name")
with tarfile.open(path) as t:
    for m in t.getmembers():
        if m.mtime != stamp:
            print("%s has time %d, expected %d" % (m.name, m.mtime, stamp))
        if m.isfile() or m.isdir():
            if m.uid != 0 or m.gid != 0 or (m.uname not in ("", "root")) or (m.gname not in ("", "root")):
                print("%s is owned by %s:%s (%d:%d)" % (m.name, m.uname, m.gname, m.uid, m.gid))
            if m.mode not in (0o644, 0o755):
                print("%s has mode %o" % (m.name, m.mode))
PY
)"
    [ -z "$entries" ] || fail "$(basename "$tarball")'s entries are not fixed:
$(sed 's/^/  /' <<<"$entries" | head -n 10)"
  done
fi
for f in "${names[@]/%/.m}" Contents.m; do
  cmp -s "$root/matlab/$f" "$toolbox/$f" || fail "shrinkage/$f differs from matlab/$f"
done
cmp -s "$root/LICENSE" "$toolbox/LICENSE" || fail "shrinkage/LICENSE differs from LICENSE"
grep -q "BSD 3-Clause License" "$toolbox/LICENSE" || fail "LICENSE is not the BSD 3-Clause text"
grep -q "addpath" "$toolbox/README.txt" && grep -q "build_shrinkage" "$toolbox/README.txt" ||
  fail "README.txt does not say how to install (addpath) and build (build_shrinkage)"

# The Octave package: its own folder, the licence, this version.
tar -xzf "$octave_tarball" -C "$work"
package="$work/shrinkage-$version"
[ -d "$package" ] || fail "the Octave package does not unpack into shrinkage-$version/"
cmp -s "$root/LICENSE" "$package/COPYING" || fail "the Octave package's COPYING is not LICENSE"
grep -qx "Version: $version" "$package/DESCRIPTION" || fail "the Octave package's DESCRIPTION is not version $version"
grep -qx "License: BSD-3-Clause" "$package/DESCRIPTION" || fail "the Octave package's DESCRIPTION does not name BSD-3-Clause"

# The source tarball: one folder, exactly the files committed at HEAD.
mkdir -p "$work/src"
tar -xzf "$src_tarball" -C "$work/src"
top="$(ls "$work/src")"
[ "$top" = "shrinkage-$version" ] || fail "the source tarball's top folder is '$top', expected shrinkage-$version"
if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  committed="$(git -C "$root" ls-tree -r --name-only HEAD | LC_ALL=C sort)"
  packed="$(cd "$work/src/$top" && find . -type f -o -type l | sed 's,^\./,,' | LC_ALL=C sort)"
  if [ "$committed" != "$packed" ]; then
    fail "the source tarball's files differ from HEAD's (make release again after committing):"
    diff <(echo "$committed") <(echo "$packed") | head -n 20 | sed 's/^/  /'
  fi
fi
for f in CMakeLists.txt LICENSE matlab/build_shrinkage.m; do
  [ -f "$work/src/$top/$f" ] || fail "the source tarball has no $f"
done

finish "release artefacts of $version in $dist"
