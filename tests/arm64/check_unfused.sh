#!/usr/bin/env bash
# Fails when a built ARM file contains a fused multiply-add instruction (the sign that -ffp-contract=off was lost).
#
# usage: check_unfused.sh OBJDUMP FILE...
# Scalar (FMADD, FMSUB, FNMADD, FNMSUB) and vector (FMLA, FMLS) forms alike:
# every one rounds once where the code's operation order rounds twice.
set -uo pipefail

objdump="$1"
shift
failures=0
for file in "$@"; do
  if [ ! -f "$file" ]; then
    echo "FAIL: $file is missing"
    failures=$((failures + 1))
    continue
  fi
  disassembly=$("$objdump" -d "$file") || { echo "FAIL: cannot disassemble $file"; failures=$((failures + 1)); continue; }
  if ! grep -qE '\s(fmul|fadd)\s' <<<"$disassembly"; then
    echo "FAIL: $file: no floating-point instructions found (not an ARM disassembly?)"
    failures=$((failures + 1))
    continue
  fi
  fused=$(grep -E '\s(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\s' <<<"$disassembly")
  if [ -n "$fused" ]; then
    echo "FAIL: $file has $(wc -l <<<"$fused") fused multiply-add instructions, e.g.:"
    head -n 3 <<<"$fused"
    failures=$((failures + 1))
  else
    echo "ok: $file: no fused multiply-add"
  fi
done
[ "$failures" -eq 0 ]
