#!/usr/bin/env bash
# Reads the example's packaged gzipped image as an unprivileged user (nobody when run as root), two readers at once, and checks that nothing was written beside the input or left behind.
#
# Usage: read_as_user.sh octave-cli examples-folder
# The image is the example's default (the `file` setting of denoise_mr.m).
# As root the readers run as nobody, who can write only its own private
# folder (HOME, TMPDIR and a copy of the reader in there): root writes
# anywhere and would hide a reader that writes beside its input. Otherwise
# they run as the current user. Also reads a gzipped file that is not NIfTI
# from a folder the reader cannot write: the refusal must be the reader's
# own, not a permission error. Checked afterwards: the folders of both inputs
# are unchanged (names, sizes, modes, modification times), the readers'
# temporary folder and HOME hold nothing new.
set -euo pipefail

octave="$1"
examples="$(cd "$2" && pwd)"
image="$(sed -n "s/^ *defaults\.file = '\(.*\)';.*/\1/p" "$examples/denoise_mr.m")"
if [ -z "$image" ]; then
  echo "FAIL: no default file in $examples/denoise_mr.m" >&2
  exit 1
fi
if [ ! -f "$image" ]; then
  echo "FAIL: $image is missing (Debian package mricron-data; scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# As root, under /tmp itself: root's TMPDIR may be closed to nobody.
if [ "$(id -u)" -eq 0 ]; then
  work="$(mktemp -d -p /tmp)"
else
  work="$(mktemp -d)"
fi
cleanup() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/m" "$work/home" "$work/tmp" "$work/out" "$work/readonly"
# A HOME as desktops have it: Octave writes its history into an existing
# ~/.local/share unless told not to, and nothing may land there.
mkdir -p "$work/home/.local/share"
cp "$examples/read_nifti1.m" "$work/m/"
# Gzipped bytes that are not a NIfTI-1 header, in a folder nobody may write.
printf 'not an image header, only some bytes\n%.0s' 1 2 3 4 5 6 7 8 9 10 | gzip -n > "$work/readonly/junk.nii.gz"
chmod 555 "$work/readonly"

as_user=()
who="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
  who=nobody
  # The work folder becomes the user's own (still mode 700): nobody else can
  # read it, and the user can write nowhere but there. The read-only folder
  # inside stays root's.
  chown -R "$who:" "$work/m" "$work/home" "$work/tmp" "$work/out"
  chown "$who:" "$work"
  as_user=(runuser -u "$who" --)
fi

# Octave string literals: a quote is doubled.
quote() { printf "'%s'" "${1//\'/\'\'}"; }

# From the user's own folder: the checkout, and so the test's working
# folder, may be closed to that user.
run_octave() {
  (cd "$work" && "${as_user[@]}" env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" LANG=C \
    "$octave" --norc --no-history --no-window-system --eval "addpath($(quote "$work/m")); $1")
}

# One line per folder entry (the folder itself included): name, size, mode,
# modification time in nanoseconds.
listing() { find "$1" -maxdepth 1 -printf '%p %s %m %T@\n' | sort; }

image_dir="$(dirname "$image")"
before_image="$(listing "$image_dir")"
before_readonly="$(listing "$work/readonly")"

read_image="[img, hdr] = read_nifti1($(quote "$image")); fprintf('%d ', size(img)); fprintf('%.17g\n', sum(img(:)));"
start=$(date +%s.%N)
pids=()
for reader in 1 2; do
  run_octave "$read_image" >"$work/out/reader$reader.txt" 2>"$work/out/reader$reader.err" &
  pids+=($!)
done
status=0
for reader in 1 2; do
  if ! wait "${pids[$((reader - 1))]}"; then
    echo "FAIL: reader $reader (as $who) failed:" >&2
    cat "$work/out/reader$reader.err" >&2
    status=1
  fi
done
end=$(date +%s.%N)
[ "$status" -eq 0 ] || exit 1

first="$(cat "$work/out/reader1.txt")"
second="$(cat "$work/out/reader2.txt")"
if [ -z "$first" ] || [ "$first" != "$second" ]; then
  echo "FAIL: the two readers read different images: '$first' and '$second'" >&2
  exit 1
fi

refusal="try, read_nifti1($(quote "$work/readonly/junk.nii.gz")); exit(3); catch err, if strcmp(err.identifier, 'read_nifti1:notNifti1'), exit(0); end, disp(err.message); exit(4); end"
if ! run_octave "$refusal" >"$work/out/junk.txt" 2>&1; then
  echo "FAIL: a gzipped non-NIfTI file in a read-only folder was not refused as such (as $who):" >&2
  cat "$work/out/junk.txt" >&2
  exit 1
fi

if [ "$(listing "$image_dir")" != "$before_image" ]; then
  echo "FAIL: $image_dir changed while it was read:" >&2
  diff <(echo "$before_image") <(listing "$image_dir") >&2 || true
  exit 1
fi
if [ "$(listing "$work/readonly")" != "$before_readonly" ]; then
  echo "FAIL: the read-only folder changed while it was read" >&2
  exit 1
fi
left="$(find "$work/tmp" "$work/home" -mindepth 1 ! -path "$work/home/.local" ! -path "$work/home/.local/share")"
if [ -n "$left" ]; then
  echo "FAIL: left in the readers' temporary folder or HOME:" >&2
  echo "$left" >&2
  exit 1
fi

printf 'read_as_user: as %s, two readers at once read %s (size and sum: %s) in %.1f s; the non-NIfTI file refused; nothing written beside the inputs, nothing left\n' \
  "$who" "$image" "$first" "$(echo "$end - $start" | bc -l)"
