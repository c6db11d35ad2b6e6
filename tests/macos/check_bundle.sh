#!/usr/bin/env bash
# Checks one cross-built macOS MEX file with llvm-objdump: a Mach-O x86-64 bundle, its load commands, its exports (mexFunction and the API declaration) and every symbol it binds.
#
# usage: check_bundle.sh OBJDUMP BUNDLE "libmx symbols" "libmex symbols" "libSystem symbols"
# Each symbol list is space-separated, with Mach-O's leading underscore.
set -uo pipefail

objdump="$1" bundle="$2"
declare -A expected=([libmx]="$3" [libmex]="$4" [libSystem]="$5")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sorted() { tr ' ' '\n' | sed '/^$/d' | sort; }
# The stack protector's guard and handler (libSystem) appear wherever the
# compiler instruments a function, which depends on the code generated; they
# are allowed from libSystem but not required.
optional='^___stack_chk_(fail|guard)$'

if [ ! -f "$bundle" ]; then
  echo "FAIL: $bundle is missing (make macos builds it)"
  exit 1
fi

header=$("$objdump" --macho --private-header "$bundle" | awk '$1 == "MH_MAGIC_64" {print $2, $5}')
[ "$header" = "X86_64 BUNDLE" ] || fail "header is '$header', expected an X86_64 BUNDLE"

commands=$("$objdump" --macho --private-headers "$bundle")
dylibs=$("$objdump" --macho --dylibs-used "$bundle" | tail -n +2 | awk '{print $1}' | sort)
want_dylibs=$(sorted <<<"@rpath/libmx.dylib @rpath/libmex.dylib /usr/lib/libSystem.B.dylib")
[ "$dylibs" = "$want_dylibs" ] || fail "loads [$(echo $dylibs)], expected [$(echo $want_dylibs)]"
grep -q "cmd LC_RPATH" <<<"$commands" || fail "no LC_RPATH: @rpath/libmx.dylib cannot be found"
minimum=$(awk '/cmd LC_VERSION_MIN_MACOSX|cmd LC_BUILD_VERSION/ {found = 1} found && /version|minos/ {print $2; exit}' <<<"$commands")
[ "$minimum" = "10.13" ] || fail "minimum macOS is '$minimum', expected 10.13"

exports=$("$objdump" --macho --exports-trie "$bundle" | awk '/^0x/ {print $2}' | sort)
want_exports=$(sorted <<<"_mexFunction _mexfilerequiredapiversion")
[ "$exports" = "$want_exports" ] || fail "exports [$(echo $exports)], expected [$(echo $want_exports)]"

# Every imported symbol, with the library that two-level binding names for it.
binds=$("$objdump" --macho --bind --lazy-bind --weak-bind "$bundle" |
  awk '$1 == "__DATA" || $1 == "__DATA_CONST" {print $(NF-1), $NF}')
for lib in libmx libmex libSystem; do
  got=$(awk -v l="$lib" '$1 == l {print $2}' <<<"$binds" | sort -u)
  [ "$lib" = libSystem ] && got=$(grep -Ev "$optional" <<<"$got")
  want="${expected[$lib]}"
  [ "$lib" = libSystem ] && want="$want dyld_stub_binder"
  want=$(sorted <<<"$want")
  [ "$got" = "$want" ] || fail "$lib binds [$(echo $got)], expected [$(echo $want)]"
done
others=$(awk '$1 != "libmx" && $1 != "libmex" && $1 != "libSystem"' <<<"$binds")
[ -z "$others" ] || fail "symbols bound elsewhere: $(echo $others)"

# Nothing undefined beyond what the stubs provide (no C++ runtime, no compiler-rt).
undefined=$("$objdump" --macho --syms "$bundle" | awk '$2 == "*UND*" {print $NF}' | sort -u | grep -Ev "$optional")
all=$(sorted <<<"${expected[libmx]} ${expected[libmex]} ${expected[libSystem]} dyld_stub_binder")
[ "$undefined" = "$all" ] || fail "undefined symbols [$(echo $undefined)], expected [$(echo $all)]"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: $bundle"
