#!/usr/bin/env bash
# Checks one cross-built Windows MEX file with objdump -p: a PE32+ DLL exporting mexFunction and mexfilerequiredapiversion alone, importing only the host and system DLLs, and exactly the expected host functions.
#
# usage: check_mexw64.sh OBJDUMP FILE "libmx functions" "libmex functions"
set -uo pipefail

objdump="$1" file="$2"
want_mx="$3" want_mex="$4"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sorted() { tr ' ' '\n' | sed '/^$/d' | sort; }

if [ ! -f "$file" ]; then
  echo "FAIL: $file is missing (make win64 builds it)"
  exit 1
fi
dump=$("$objdump" -p "$file")

grep -q "file format pei-x86-64" <<<"$dump" || fail "not a PE32+ x86-64 image"
grep -Eq "^Characteristics .*" <<<"$dump" && ! grep -q "DLL" <<<"$(sed -n '/^Characteristics/,/^$/p' <<<"$dump")" &&
  fail "not a DLL"

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/\[ *[0-9]+\]/ {print $NF}' | sort)
want_exports=$(sorted <<<"mexFunction mexfilerequiredapiversion")
[ "$exports" = "$want_exports" ] || fail "exports [$(echo $exports)], expected [$(echo $want_exports)]"

# "DLL Name: X" opens each imported DLL; its functions follow as "vma hint name".
imports=$(awk '/DLL Name:/ {dll = $3; print "dll", dll; next}
               dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+$/ {print dll, $NF}
               /^$/ {dll = ""}' <<<"$dump")
dlls=$(awk '$1 == "dll" {print $2}' <<<"$imports" | sort)
want_dlls=$(sorted <<<"KERNEL32.dll libmex.dll libmx.dll msvcrt.dll")
[ "$dlls" = "$want_dlls" ] || fail "imports DLLs [$(echo $dlls)], expected [$(echo $want_dlls)]"
got_mx=$(awk '$1 == "libmx.dll" {print $2}' <<<"$imports" | sort)
got_mex=$(awk '$1 == "libmex.dll" {print $2}' <<<"$imports" | sort)
[ "$got_mx" = "$(sorted <<<"$want_mx")" ] || fail "imports from libmx.dll [$(echo $got_mx)], expected [$want_mx]"
[ "$got_mex" = "$(sorted <<<"$want_mex")" ] || fail "imports from libmex.dll [$(echo $got_mex)], expected [$want_mex]"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: $file imports $(echo $dlls)"
