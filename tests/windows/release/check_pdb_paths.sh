#!/usr/bin/env bash
# A PDB names no folder of the machine that built it: its sources sit under a fixed root, its
# libraries at their Debian paths. The one exception is what no flag of clang 14 removes: each
# compile's command line, which it keeps in the PDB's build information.
#   check_pdb_paths.sh <llvm-pdbutil> <pdb> <a source file as the PDB names it, with / or \> <folder>...
set -u
pdbutil=$1 pdb=$2 source=${3//\//\\}
shift 3
dump=$("$pdbutil" dump -all "$pdb") || { echo "FAIL: $pdbutil cannot read $pdb"; exit 1; }
failures=0
for folder in "$@"; do
  found=$(grep -F "$folder" <<<"$dump" | grep -vF '"-cc1"')
  if [ -n "$found" ]; then
    echo "FAIL: $(wc -l <<<"$found") lines of its dump name $folder, for example:"
    head -3 <<<"$found" | cut -c1-200
    failures=$((failures + 1))
  fi
done
grep -qF "'$source'" <<<"$dump" || { echo "FAIL: $pdb does not name $source"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "ok: $(basename "$pdb") names $source and none of: $*"
[ $failures -eq 0 ]
