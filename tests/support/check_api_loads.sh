#!/usr/bin/env bash
# Runs a harness's --load over the API-check fixtures (api_fixtures.txt) and requires that exactly those whose declaration (API and release) matches their imports load, and that each refusal names its reason.
#
# usage: check_api_loads.sh FIXTURE_DIR EXTENSION RUNNER... HARNESS
#   RUNNER... prefixes the harness (nothing, wine, qemu-aarch64 -L ...); the
#   fixtures are given to it as paths relative to FIXTURE_DIR, where it runs.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$1" extension="$2"
shift 2
files=() expected=()
while IFS='|' read -r fixture names release api; do
  case "$fixture" in '#'* | '') continue ;; esac
  files+=("./$fixture.$extension")
  if { [ "$names" = interleaved ] && [ "$api" = 0x08000000 ] && [ "$release" = 0x2018a ]; } ||
    { [ "$names" = separate ] && { { [ "$api" = 0x07000000 ] && [ "$release" = 0x2017b ]; } || [ "$api" = none ]; }; }; then
    expected+=("./$fixture.$extension: loaded, printed api fixture called with 0 arguments")
  else
    expected+=("./$fixture.$extension: refused")
  fi
done <"$here/api_fixtures.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$dir" && "$@" --load "${files[@]}") >"$work/out" 2>"$work/err" || { echo "FAIL: the harness failed"; cat "$work/err"; exit 1; }
printf '%s\n' "${expected[@]}" >"$work/want"
tr -d '\r' <"$work/out" >"$work/got"
failures=0
if ! cmp -s "$work/want" "$work/got"; then
  echo "FAIL: loads differ from the declarations' rule (want, got):"
  diff "$work/want" "$work/got"
  failures=1
fi
refused=$(grep -c ': refused$' "$work/want")
reasons=$(grep -c ' refused: the file ' "$work/err")
[ "$reasons" -eq "$refused" ] || { echo "FAIL: $refused refusals, $reasons reasons given:"; cat "$work/err"; failures=1; }
sed 's/^/  /' "$work/err"
[ "$failures" -eq 0 ] && echo "ok: ${#files[@]} fixtures, $refused refused"
exit "$failures"
