#!/usr/bin/env bash
# Checks one shipped Linux MEX file for MATLAB with readelf and objdump: an x86-64 shared object that needs libmx.so, libmex.so and the C, thread and math libraries only, has no RPATH or RUNPATH, is stripped (no symbol table, no debug sections), exports mexFunction and mexfilerequiredapiversion alone, imports exactly the expected host functions and nothing of our test hooks, and needs no newer glibc than the release states.
#
# usage: check_mexa64.sh FILE "libmx and libmex functions" GLIBC_VERSION
set -uo pipefail
file="$1" want_host="$2" want_glibc="$3"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sorted() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort; }

[ -f "$file" ] || { echo "FAIL: $file is missing"; exit 1; }
header="$(readelf -h "$file")"
grep -q "Type: *DYN" <<<"$header" && grep -q "Machine: *Advanced Micro Devices X86-64" <<<"$header" ||
  fail "not an x86-64 shared object"

dynamic="$(readelf -d "$file")"
needed="$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | LC_ALL=C sort)"
want_needed="$(sorted <<<"libmx.so libmex.so libpthread.so.0 libc.so.6 libm.so.6")"
[ "$needed" = "$want_needed" ] || fail "needs [$(echo $needed)], expected [$(echo $want_needed)]"
grep -Eq "\((RPATH|RUNPATH)\)" <<<"$dynamic" && fail "has an RPATH or RUNPATH: $(grep -E 'RPATH|RUNPATH' <<<"$dynamic")"

# Stripped: only the dynamic symbols remain (a .symtab would ship every
# internal name, debug sections the sources' paths).
sections="$(readelf -S --wide "$file" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p')"
grep -qx '\.symtab' <<<"$sections" && fail "has a symbol table (.symtab): not stripped"
grep -qx '\.strtab' <<<"$sections" && fail "has a string table (.strtab): not stripped"
debug="$(grep '^\.debug' <<<"$sections")"
[ -z "$debug" ] || fail "has debug sections: $(echo $debug)"

# objdump -T: address, flags, section, alignment/size, version, name.
symbols="$(objdump -T "$file" | awk '/^[0-9a-f]+ / {print}')"
defined="$(awk '$0 !~ /\*UND\*/ {print $NF}' <<<"$symbols" | LC_ALL=C sort)"
want_defined="$(sorted <<<"mexFunction mexfilerequiredapiversion")"
[ "$defined" = "$want_defined" ] || fail "exports [$(echo $defined)], expected [$(echo $want_defined)]"

# Undefined symbols: the host's functions unversioned, the C library's with
# a GLIBC_ version, and the weak references every GCC shared object carries
# (the C runtime's start files). Anything else (a test hook such as
# shrinkageAllocationHook or host*, a C++ runtime symbol) fails.
undefined="$(awk '/\*UND\*/ {print $(NF-1), $NF}' <<<"$symbols")"
weak_crt='^(__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)$'
host="$(awk '$1 == "Base" {print $2}' <<<"$undefined" | grep -Ev "$weak_crt" | LC_ALL=C sort)"
[ "$host" = "$(sorted <<<"$want_host")" ] ||
  fail "imports unversioned [$(echo $host)], expected the host's [$(echo $(sorted <<<"$want_host"))]"
others="$(awk '$1 != "Base" && $1 !~ /^\(GLIBC_[0-9.]+\)$/' <<<"$undefined")"
[ -z "$others" ] || fail "imports from elsewhere: $(echo $others)"

# The newest glibc symbol version it needs.
glibc="$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$undefined" | sed 's/GLIBC_//' | sort -V | tail -n 1)"
[ "$glibc" = "$want_glibc" ] || fail "needs glibc $glibc, the release states $want_glibc"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: $file (glibc $glibc)"
