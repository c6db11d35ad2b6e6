#!/usr/bin/env bash
# Checks the reproducibility test's copy of a checkout (tests/release/check_reproducible.sh --copy): HEAD with every change of the work tree, staged or not, deletions and new files included, and no ignored file.
#
# usage: check_reproducible_copy.sh ROOT
set -uo pipefail
root="$(cd "$1" && pwd)"
. "$root/tests/release/common.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
repo="$work/repo"
mkdir -p "$repo/sub"
git -C "$repo" init -q
for f in staged unstaged both staged_gone gone renamed kept sub/kept; do echo "$f at HEAD" >"$repo/$f"; done
echo ignored >"$repo/.gitignore"
git -C "$repo" add -A
git -C "$repo" -c user.name=t -c user.email=t@t commit -qm HEAD
(
  cd "$repo" &&
    echo "staged edit" >staged && git add staged &&
    echo "unstaged edit" >unstaged &&
    echo "staged edit" >both && git add both && echo "and an unstaged one" >>both &&
    git rm -q staged_gone &&
    rm gone &&
    git mv renamed sub/renamed &&
    echo "staged new" >staged_new && git add staged_new &&
    echo untracked >sub/untracked &&
    echo "ignored" >ignored
) || { echo "FAIL: could not set up the fixture repository"; exit 1; }

bash "$root/tests/release/check_reproducible.sh" --copy "$repo" "$work/copy" >"$work/out" 2>&1 ||
  { fail "the copy failed:"; sed 's/^/    /' "$work/out"; }
# What the copy must hold: the work tree's files that git does not ignore.
expected="$(cd "$repo" && git ls-files -co --exclude-standard | while read -r f; do [ -e "$f" ] && echo "$f"; done | sort)"
got="$(cd "$work/copy" && find . -path ./.git -prune -o -type f -print | sed 's,^\./,,' | sort)"
if [ "$expected" != "$got" ]; then
  fail "the copy's files differ from the work tree's:"
  diff <(echo "$expected") <(echo "$got") | sed 's/^/    /'
fi
for f in $expected; do
  cmp -s "$repo/$f" "$work/copy/$f" || fail "$f differs between the work tree and the copy"
done
finish "the reproducibility copy holds every change of the work tree, staged or not, and nothing ignored"
