#!/usr/bin/env bash
# Reads the import table of every MEX file in a folder and checks each host name (mx..., mex...) against the names its API form may import (tests/support/api_names.txt): objdump -p for PE, llvm-objdump --macho binds for Mach-O, nm -D for ELF.
#
# usage: check_api_imports.sh FORM FOLDER MINGW_OBJDUMP LLVM_OBJDUMP
#   FORM is interleaved or separate. Every .mexw64, .mexmaci64, .mexmaca64 and
#   .mexa64 file of FOLDER is read (at least one); each must import at least
#   one host name, and only names of its form.
set -uo pipefail
form="$1" folder="$2" mingw_objdump="$3" llvm_objdump="$4"
here="$(cd "$(dirname "$0")" && pwd)"
allowed="$(awk -v form="$form" '$1 == form {print $2}' "$here/../support/api_names.txt" | LC_ALL=C sort)"
[ -n "$allowed" ] || { echo "FAIL: no names listed for the form '$form'"; exit 1; }
failures=0 files=0
for file in "$folder"/*.mexw64 "$folder"/*.mexmaci64 "$folder"/*.mexmaca64 "$folder"/*.mexa64; do
  [ -f "$file" ] || continue
  files=$((files + 1))
  case "$file" in
    *.mexw64)
      # "DLL Name: X" opens each imported DLL; its functions follow as "vma hint name".
      names="$("$mingw_objdump" -p "$file" | awk '/DLL Name:/ {on = 1; next} on && /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+$/ {print $NF} /^$/ {on = 0}')" ;;
    *.mexmaci64 | *.mexmaca64)
      names="$("$llvm_objdump" --macho --bind --lazy-bind --weak-bind "$file" | awk '{print $NF}' | sed -n 's/^_//p')" ;;
    *.mexa64)
      names="$(nm -D --undefined-only "$file" | awk '{print $NF}' | sed 's/@.*//')" ;;
  esac
  host="$(grep -E '^(mx|mex)[A-Z]' <<<"$names" | LC_ALL=C sort -u)"
  if [ -z "$host" ]; then
    echo "FAIL: $file imports no host name (the import table was not read?)"
    failures=$((failures + 1))
    continue
  fi
  foreign="$(LC_ALL=C comm -23 <(echo "$host") <(echo "$allowed"))"
  if [ -n "$foreign" ]; then
    echo "FAIL: $file ($form form) imports names outside its form's list: $(echo $foreign)"
    failures=$((failures + 1))
  else
    echo "ok: $file: $(wc -l <<<"$host") host names, all of the $form form"
  fi
done
[ "$files" -gt 0 ] || { echo "FAIL: no MEX files in $folder"; exit 1; }
[ "$failures" -eq 0 ]
