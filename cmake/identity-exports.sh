#!/usr/bin/env bash
# Rewrites the export table of a DLL that lld linked so that its name-ordinal table is the
# identity: the script extender 2.1.2 and later reads SKSEPlugin_Version with an export walk of
# its own that pairs the n-th entry of that table with the n-th function, and lld leaves function
# 0 empty (ordinal base 0, name ordinals 1, 2, ...). The rewritten table (base 1, the functions
# from the first real one, name ordinals 0, 1, ...) names the same ordinals and addresses, as GNU
# ld writes it. A table that is the identity already is left alone; any other layout fails.
#   identity-exports.sh <dll>
set -euo pipefail
dll=$1

u() { od -An -t"u$2" -j"$1" -N"$2" "$dll" | tr -d ' '; }          # unsigned LE at file offset
put32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($2 & 255)) $(($2 >> 8 & 255)) $(($2 >> 16 & 255)) $(($2 >> 24 & 255)))" |
  dd of="$dll" bs=1 seek="$1" conv=notrunc status=none; }
put16() { printf "$(printf '\\x%02x\\x%02x' $(($2 & 255)) $(($2 >> 8 & 255)))" | dd of="$dll" bs=1 seek="$1" conv=notrunc status=none; }

pe=$(u 60 4)
[ "$(u "$pe" 4)" -eq 17744 ] || { echo "$dll: not a PE file" >&2; exit 1; }   # "PE\0\0"
sections=$(u $((pe + 6)) 2)
opt=$((pe + 24))
[ "$(u "$opt" 2)" -eq 523 ] || { echo "$dll: not a 64-bit image" >&2; exit 1; }  # PE32+
export_rva=$(u $((opt + 112)) 4)
[ "$export_rva" -ne 0 ] || exit 0
section_table=$((opt + $(u $((pe + 20)) 2)))

offset_of() {  # file offset of an RVA
  local i s va size raw
  for ((i = 0; i < sections; i++)); do
    s=$((section_table + 40 * i))
    va=$(u $((s + 12)) 4) size=$(u $((s + 8)) 4) raw=$(u $((s + 20)) 4)
    if [ "$1" -ge "$va" ] && [ "$1" -lt $((va + size)) ]; then echo $(($1 - va + raw)); return; fi
  done
  echo "$dll: RVA $1 is in no section" >&2
  exit 1
}

dir=$(offset_of "$export_rva")
base=$(u $((dir + 16)) 4) functions=$(u $((dir + 20)) 4) names=$(u $((dir + 24)) 4)
address_rva=$(u $((dir + 28)) 4)
ordinals=$(offset_of "$(u $((dir + 36)) 4)")

identity=1 shifted=1
for ((i = 0; i < names; i++)); do
  o=$(u $((ordinals + 2 * i)) 2)
  [ "$o" -eq "$i" ] || identity=0
  [ "$o" -eq $((i + 1)) ] || shifted=0
done
[ "$functions" -eq "$names" ] || identity=0
[ $identity = 1 ] && exit 0
first=$(u "$(offset_of "$address_rva")" 4)
if [ $shifted = 1 ] && [ "$base" -eq 0 ] && [ "$functions" -eq $((names + 1)) ] && [ "$first" -eq 0 ]; then
  put32 $((dir + 16)) 1
  put32 $((dir + 20)) "$names"
  put32 $((dir + 28)) $((address_rva + 4))
  for ((i = 0; i < names; i++)); do put16 $((ordinals + 2 * i)) "$i"; done
  exit 0
fi
echo "$dll: an export table of a layout this script does not know (base $base, $functions functions, $names names)" >&2
exit 1
