#!/usr/bin/env bash
# Checks one cross-built macOS MEX file with llvm-objdump: a Mach-O bundle of the given architecture, its load commands, its exports (mexFunction and the API declaration) and every symbol it binds.
#
# usage: check_bundle.sh OBJDUMP BUNDLE ARCH MINIMUM "libmx symbols" "libmex symbols" "libSystem symbols"
# ARCH is the header's CPU type (X86_64, ARM64), MINIMUM the oldest macOS it
# must be marked for. Each symbol list is space-separated, with Mach-O's
# leading underscore. An arm64 bundle must also carry a code signature:
# Apple silicon loads no unsigned code.
set -uo pipefail

objdump="$1" bundle="$2" arch="$3" want_minimum="$4"
declare -A expected=([libmx]="$5" [libmex]="$6" [libSystem]="$7")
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
[ "$header" = "$arch BUNDLE" ] || fail "header is '$header', expected an $arch BUNDLE"

commands=$("$objdump" --macho --private-headers "$bundle")
dylibs=$("$objdump" --macho --dylibs-used "$bundle" | tail -n +2 | awk '{print $1}' | sort)
want_dylibs=$(sorted <<<"@rpath/libmx.dylib @rpath/libmex.dylib /usr/lib/libSystem.B.dylib")
[ "$dylibs" = "$want_dylibs" ] || fail "loads [$(echo $dylibs)], expected [$(echo $want_dylibs)]"
grep -q "cmd LC_RPATH" <<<"$commands" || fail "no LC_RPATH: @rpath/libmx.dylib cannot be found"
minimum=$(awk '/cmd LC_VERSION_MIN_MACOSX|cmd LC_BUILD_VERSION/ {found = 1} found && /version|minos/ {print $2; exit}' <<<"$commands")
[ "$minimum" = "$want_minimum" ] || fail "minimum macOS is '$minimum', expected $want_minimum"
if [ "$arch" = ARM64 ]; then
  grep -q "cmd LC_CODE_SIGNATURE" <<<"$commands" || fail "no LC_CODE_SIGNATURE: Apple silicon would refuse to load it"
fi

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
