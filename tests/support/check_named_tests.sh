#!/usr/bin/env bash
# The tests that the sources name in their comments (Suite.Name, as the arguments beside the code cite the tests that fail without each check) exist in tests/: a renamed or removed test fails this instead of leaving a stale reference.
#
# usage: check_named_tests.sh ROOT
set -uo pipefail
root="$1"
cd "$root" || exit 2
status=0
count=0
while read -r name; do
  suite="${name%%.*}" test="${name#*.}"
  count=$((count + 1))
  if ! grep -rqE "TEST(_P|_F)?\(\s*${suite}\s*,\s*${test}\s*\)" tests; then
    echo "FAIL: $name is named in a source's comment but no test in tests/ has that name:" >&2
    grep -rn "$name" core gateway functions simd host | sed 's/^/  /' >&2
    status=1
  fi
done < <(grep -rhoE '\b[A-Z][A-Za-z0-9]+\.[A-Z][A-Za-z0-9]+\b' core gateway functions simd host | sort -u)
[ "$status" -eq 0 ] && echo "ok: the $count tests the sources name exist"
exit "$status"
