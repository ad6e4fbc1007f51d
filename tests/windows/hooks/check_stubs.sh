#!/usr/bin/env bash
# Installs the patches into the planted image, then decodes every dumped stub with a real
# disassembler and compares its instructions with the listing.
#   check_stubs.sh <test program> <listing> <objdump>
set -u
program=$1 listing=$2 objdump=$3
run=${TALVANE_WINE_RUN:?}
work=$(pwd)
rm -rf "$work/stubs" "$work/install.log"
# The program checks the bytes; the decode below is an independent reading of the same stubs.
status=0
"$run" "$program" --log=install.log --dump=stubs || status=1

names=$(sed -n 's/^\[\(.*\)\]$/\1/p' "$listing")
[ -n "$names" ] || { echo "no stubs listed in $listing"; exit 1; }
for name in $names; do
  bin="$work/stubs/$name.bin"
  if [ ! -s "$bin" ]; then echo "FAIL: $name: no dump"; status=1; continue; fi
  expected=$(awk -v n="[$name]" '$0 == n { on = 1; next } /^\[/ { on = 0 } on && !/^#/' "$listing")
  # Keep the instruction column, drop comments, squeeze blanks; a call is compared without target.
  actual=$("$objdump" -D -b binary -m i386:x86-64 -M intel --insn-width=16 "$bin" |
    awk -F'\t' '/^ *[0-9a-f]+:\t/ && NF >= 3 { print $3 }' |
    sed -e 's/ *#.*$//' -e 's/  */ /g' -e 's/ *$//' -e 's/^call .*/call/')
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: $name decodes as:"; echo "$actual"; echo "expected:"; echo "$expected"
    status=1
  else
    echo "ok: $name ($(echo "$actual" | wc -l) instructions)"
  fi
done
exit $status
