#!/usr/bin/env bash
# Checks the machine code of built ARM files: no fused multiply-add (the sign that -ffp-contract=off was lost), and the NEON path compiled in.
#
# usage: check_arm_code.sh OBJDUMP FILE...
# Fused: scalar (FMADD, FMSUB, FNMADD, FNMSUB) and vector (FMLA, FMLS) forms
# alike; every one rounds once where the code's operation order rounds twice.
# GCC for aarch64 fuses vaddq_f64(vmulq_f64(a, b), c) into FMLA without the
# flag. NEON: two-lane divisions and square roots (FDIV, FSQRT on .2d), which
# only the NEON instantiations contain; without them the files would run the
# scalar path with the same bits. Both disassembly syntaxes are read:
# "fdiv v0.2d, ..." (GNU objdump) and "fdiv.2d v0, ..." (llvm-objdump, Mach-O).
set -uo pipefail

objdump="$1"
shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for file in "$@"; do
  if [ ! -f "$file" ]; then
    fail "$file is missing"
    continue
  fi
  disassembly=$("$objdump" -d "$file") || { fail "cannot disassemble $file"; continue; }
  fused=$(grep -E '\s(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)(\.[0-9a-z]+)?\s' <<<"$disassembly")
  [ -z "$fused" ] || fail "$file has $(wc -l <<<"$fused") fused multiply-add instructions, e.g.: $(head -n 2 <<<"$fused")"
  for op in fdiv fsqrt; do
    grep -qE "\s$op(\.2d\s|\s+v[0-9]+\.2d)" <<<"$disassembly" || fail "$file has no two-lane $op: no NEON path"
  done
done
[ "$failures" -eq 0 ] && echo "ok: $# files: no fused multiply-add, NEON divisions and roots"
[ "$failures" -eq 0 ]
