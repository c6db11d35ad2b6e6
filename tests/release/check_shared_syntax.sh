#!/usr/bin/env bash
# Fails when a MATLAB-language file meant for both MATLAB and Octave uses Octave-only syntax: # comments, ! or != , ++ and +=-style operators, endfunction/endif/endfor/endwhile, double-quoted strings, printf/puts/rows/columns.
#
# usage: check_shared_syntax.sh FILE...
# The file runs in Octave here; this is what keeps it running in MATLAB, which
# the hosted workflow alone can try. Text inside single-quoted strings and
# after % is not looked at.
set -uo pipefail
status=0
for file in "$@"; do
  # Each line without its comment and with single-quoted strings blanked
  # (a quote after a name, ) ] } or . is the transpose operator, not a string).
  code="$(sed -E "s/(^|[^])}[:alnum:]_.'])'([^']|'')*'/\1''/g; s/%.*//" "$file")"
  report() { grep -nE "$1" <<<"$code" | sed "s|^|$file:|; s|\$|   <- $2|"; }
  found="$(
    report '#' 'a # comment or character'
    report '!' '! or != (MATLAB: ~ and ~=)'
    report '\+\+|--[[:alnum:]_(]|[-+*/^]=' 'an increment or compound assignment'
    report '\<end(function|if|for|while|switch|_try_catch|_unwind_protect)\>' 'an Octave-only end keyword'
    report '"' 'a double-quoted string'
    report '(^|[^[:alnum:]_.])(printf|puts|fputs|fdisp|rows|columns|numfields)[[:space:]]*\(' 'an Octave-only function'
    report '\<unwind_protect\>' 'unwind_protect (MATLAB: onCleanup)'
  )"
  if [ -n "$found" ]; then
    echo "$found"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "ok: $* use the syntax MATLAB and Octave share"
exit $status
