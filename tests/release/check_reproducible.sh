#!/usr/bin/env bash
# Makes the release again in a fresh copy of the checkout, at another path, later, with another time zone, umask, locale and CPU count, and checks that it gives the bytes of the checkout's own dist/ (SHA256SUMS, BUILDINFO and the artefacts themselves).
#
# usage: check_reproducible.sh ROOT
#        check_reproducible.sh --copy ROOT DEST   (only makes the copy, at DEST)
# ROOT's dist/ is the first build: `make release` made it there, from this
# tree (the fixture tree_stamp_release checks that), under the caller's
# settings; the second differs from them in every setting above. A used
# checkout against a fresh copy also shows a release that depends on
# anything but the sources. The copy is a clone of ROOT's HEAD (the source tarball is git archive of
# HEAD) with ROOT's uncommitted changes (staged or not, deletions
# included) and untracked, not ignored files laid over it, so the build
# scripts under test are those of the work tree. When
# the sums differ, it says which entries of which archive differ and how
# (times, modes, owners, contents, a build path in the bytes). Everything
# happens in a private temporary folder, removed at the end. Exit status 77
# (skipped) outside a git checkout.
set -uo pipefail
copy_only=""
if [ "${1:-}" = --copy ]; then
  copy_only="$3"
  shift
fi
root="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

if ! git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "skip: $root is not a git checkout (the source tarball is git archive of HEAD)"
  exit 77
fi
commit="$(git -C "$root" rev-parse HEAD)"

# make_copy DEST: ROOT's HEAD with the work tree's changes, under the
# caller's umask (so the checked-out files' modes follow it). The paths
# that differ from HEAD: every tracked path whose work-tree file differs
# from HEAD's (an edit or deletion, staged or not, a staged new file) and
# the untracked files.
make_copy() {
  local dest="$1" file
  git clone -q --no-hardlinks --no-checkout "$root" "$dest" || return 1
  git -C "$dest" checkout -q --detach "$commit" || return 1
  (cd "$root" && git diff -z --name-only --no-renames HEAD -- && git ls-files -z -o --exclude-standard) |
    while IFS= read -r -d '' file; do
      if [ -f "$root/$file" ] || [ -L "$root/$file" ]; then
        mkdir -p "$dest/$(dirname "$file")" && cp -P "$root/$file" "$dest/$file"
      else
        rm -f "$dest/$file"
      fi
    done
}
if [ -n "$copy_only" ]; then
  make_copy "$copy_only"
  exit
fi
[ -d "$root/dist" ] || { echo "FAIL: $root/dist is missing: run make release"; exit 1; }
work="$(mktemp -d)"
# The second copy lives in a private folder of /var/tmp where it can: tools
# that sort by path (the Windows linker's import table) then see one copy
# before /usr and one after it.
work2="$(mktemp -d -p /var/tmp 2>/dev/null || mktemp -d)"
# The second copy is made under umask 077: make it removable whatever it holds.
trap 'chmod -R u+rwX "$work" "$work2" 2>/dev/null; rm -rf "$work" "$work2"' EXIT

version="$(cmake -P "$root/scripts/version.cmake" 2>&1)"

# build NAME DEST TZ UMASK LOCALE CPUS [EPOCH]: make release in a fresh copy at
# DEST (with SOURCE_DATE_EPOCH=EPOCH when given).
build() {
  local name="$1" dest="$2" tz="$3" mask="$4" locale="$5" cpus="$6" epoch="${7:-}"
  local -a pin=() stamp=()
  [ -z "$cpus" ] || pin=(taskset -c "$cpus")
  [ -z "$epoch" ] || stamp=(SOURCE_DATE_EPOCH="$epoch")
  local start=$SECONDS
  (
    umask "$mask"
    make_copy "$dest" &&
      env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u SOURCE_DATE_EPOCH TZ="$tz" LC_ALL="$locale" \
        "${stamp[@]}" "${pin[@]}" make -C "$dest" release JOBS="${JOBS:-5}"
  ) >"$work/$name.log" 2>&1
  local status=$?
  echo "$name: $dest, TZ=$tz, umask $mask, LC_ALL=$locale, CPUs ${cpus:-all}: $((SECONDS - start)) s"
  if [ "$status" -ne 0 ]; then
    echo "FAIL: make release in the $name copy failed; the end of its log:"
    tail -n 30 "$work/$name.log" | sed 's/^/  /'
    exit 1
  fi
}

# The second build may use about half the CPUs of the first: a tool whose
# output depends on its thread count shows up.
cpus_b=""
if command -v taskset >/dev/null 2>&1; then
  cpus_b="$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[:len(c) // 2])) if len(c) > 1 else "")' 2>/dev/null || true)"
fi

a="$root"
echo "first: $a/dist, made by make release (TZ=${TZ:-unset}, umask $(umask), LC_ALL=${LC_ALL:-unset}, CPUs all)"
# (The build scripts split source lists at spaces: no space in the path.)
b="$work2/second-copy/at/another/path/shrinkage-$version"
# Settings other than the caller's, which made the first.
mask_b=077
[ "$(umask)" != 0077 ] || mask_b=002
locale_b=C.UTF-8
[ "${LC_ALL:-}" != C.UTF-8 ] || locale_b=C
# A POSIX time zone string needs no zone files: 13:45 east of UTC.
tz_b="XYZ-13:45"
[ "${TZ:-}" != "$tz_b" ] || tz_b=UTC
# A first release made with SOURCE_DATE_EPOCH set gets the same stamp.
epoch_b="$(sed -n 's/^SOURCE_DATE_EPOCH: \([0-9]*\) (.*: set in SOURCE_DATE_EPOCH)$/\1/p' "$a/dist/BUILDINFO")"
build second "$b" "$tz_b" "$mask_b" "$locale_b" "$cpus_b" "$epoch_b"

# Which entries of two archives differ, and how.
explain_zip() {
  local x="$1" y="$2" out="$work/explain"
  diff <(zipinfo -l "$x" | tail -n +3 | sed '$d') <(zipinfo -l "$y" | tail -n +3 | sed '$d') | head -n 20 | sed 's/^/    /'
  rm -rf "$out" && mkdir -p "$out/a" "$out/b"
  unzip -q "$x" -d "$out/a" && unzip -q "$y" -d "$out/b"
  diff -rq "$out/a" "$out/b" | head -n 20 | sed 's/^/    /'
}
explain_tar() {
  local x="$1" y="$2" out="$work/explain"
  cmp -s <(head -c 10 "$x") <(head -c 10 "$y") || echo "    the gzip headers differ (a name or time in them)"
  diff <(tar --full-time -tvzf "$x") <(tar --full-time -tvzf "$y") | head -n 20 | sed 's/^/    /'
  rm -rf "$out" && mkdir -p "$out/a" "$out/b"
  tar -xzf "$x" -C "$out/a" && tar -xzf "$y" -C "$out/b"
  diff -rq "$out/a" "$out/b" | head -n 20 | sed 's/^/    /'
}

for f in "shrinkage-$version-matlab.zip" "shrinkage-$version.tar.gz" "shrinkage-$version-src.tar.gz" SHA256SUMS BUILDINFO; do
  if [ ! -f "$a/dist/$f" ] || [ ! -f "$b/dist/$f" ]; then
    fail "dist/$f is missing from a copy"
  elif ! cmp -s "$a/dist/$f" "$b/dist/$f"; then
    fail "dist/$f differs between the two builds"
    case "$f" in
      *.zip) explain_zip "$a/dist/$f" "$b/dist/$f" ;;
      *.tar.gz) explain_tar "$a/dist/$f" "$b/dist/$f" ;;
      *) diff "$a/dist/$f" "$b/dist/$f" | sed 's/^/    /' ;;
    esac
  fi
done

# No file of either release holds the path it was built at.
for copy in "$a" "$b"; do
  mkdir -p "$work/scan"
  unzip -q -o "$copy/dist/shrinkage-$version-matlab.zip" -d "$work/scan/zip"
  tar -xzf "$copy/dist/shrinkage-$version.tar.gz" -C "$work/scan"
  leaks="$( (grep -rlaF "$copy" "$work/scan"; grep -laF "$copy" "$copy"/dist/*) | sed "s,^$work/scan/,," | head -n 10)"
  [ -z "$leaks" ] || fail "files of the release hold the build path $copy: $(tr "\n" " " <<<"$leaks")"
  rm -rf "$work/scan"
done

if [ "$failures" -eq 0 ]; then
  sed 's/^/  /' "$a/dist/SHA256SUMS"
fi
finish "make release gives the same bytes in the checkout and in a fresh copy at another path and time, with another time zone, umask, locale and CPU count"
