#!/usr/bin/env bash
# The tree stamp: a hash of the sources a build reads, written beside a build's outputs so that tests can tell outputs of this tree from those of another.
#
# usage: tree-stamp.sh                    prints this tree's stamp
#        tree-stamp.sh files              lists the files it hashes, one a line
#        tree-stamp.sh write DIR...       writes it into DIR/.tree-stamp
#        tree-stamp.sh check TARGET DIR...
#            exits 1, saying "run make TARGET", when a DIR has no stamp or
#            another tree's
# The stamp hashes every file git sees (tracked and untracked, not ignored;
# without git, every file but build/, dist/ and .git/), names and contents,
# except what no build reads: documentation, benchmarks, examples, the
# hosted workflow, and the test scripts that run from the tree itself.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The files the stamp hashes, NUL-terminated, sorted.
stamped_files() {
  cd "$root"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -co --exclude-standard -- . ':!*.md' ':!docs' ':!bench' ':!examples' ':!.github' \
      ':!tests/**/*.sh' ':!tests/**/*.m' ':!tests/**/*.py' ':!tests/release/zip_contents.txt'
  else
    find . \( -path ./build -o -path ./dist -o -path ./.git \) -prune -o -type f -printf '%P\0'
  fi | LC_ALL=C sort -z | while IFS= read -r -d '' file; do
    # A tracked file deleted in the work tree is simply absent.
    if [ -f "$root/$file" ]; then printf '%s\0' "$file"; fi
  done
}

stamp() {
  # One sha256sum for all files: a line "hash  name" each, in the sorted order.
  stamped_files | (cd "$root" && xargs -0 -r sha256sum --) | sha256sum | cut -c1-64
}

case "${1:-}" in
  "")
    stamp
    ;;
  files)
    stamped_files | tr '\0' '\n'
    ;;
  write)
    shift
    current="$(stamp)"
    for dir in "$@"; do echo "$current" >"$dir/.tree-stamp"; done
    ;;
  check)
    target="$2"
    shift 2
    current="$(stamp)"
    status=0
    for dir in "$@"; do
      if [ ! -f "$dir/.tree-stamp" ]; then
        echo "FAIL: $dir has no tree stamp (not built, or built before stamps): run make $target" >&2
        status=1
      elif [ "$(cat "$dir/.tree-stamp")" != "$current" ]; then
        echo "FAIL: $dir was built from another tree: run make $target" >&2
        status=1
      else
        echo "ok: $dir was built from this tree"
      fi
    done
    exit "$status"
    ;;
  *)
    echo "usage: tree-stamp.sh [files | write DIR... | check TARGET DIR...]" >&2
    exit 2
    ;;
esac
