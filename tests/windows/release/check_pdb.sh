#!/usr/bin/env bash
# A release DLL and its PDB as a crash-log tool meets them: the DLL carries no symbols of its own,
# its debug directory names the PDB, and with the PDB beside it in a plugins folder, Windows'
# debug-help library names a function inside it and its source file.
#   check_pdb.sh <objdump> <pdb_symbols.exe> <dll> <link map> <function> <source file name>
set -u
objdump=$1 resolver=$2 dll=$3 map=$4 function=$5 source=$6
run=${TALVANE_WINE_RUN:?set by ctest}
name=$(basename "$dll" .dll)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# objdump speaks the shell's language ("no symbols" is "シンボルがありません" in Japanese): its
# messages are read in English.
objdump() { LC_ALL=C "$objdump" "$@"; }
headers=$(objdump -h "$dll")
grep -q ' \.debug_' <<<"$headers" && fail "$name.dll carries DWARF sections"
objdump -t "$dll" | grep -qx 'no symbols' || fail "$name.dll carries a symbol table"
record=$(objdump -p "$dll" | grep 'format RSDS')
echo "debug directory: $record"
[[ $record =~ \ pdb\ $name\.pdb\)$ ]] || fail "the debug directory does not name $name.pdb alone"

# The function's address as the linker placed it, and the next symbol's: the address asked for
# lies halfway between, inside the function.
# The map's addresses are eight lower-case hex digits: they compare as text, which awk does
# only when told ("000270d0" is text to it, "00027090" a number).
start=$(awk -v f=" $function(" '$2 == "00000000" && index($0, f) { print $1; exit }' "$map")
[ -n "$start" ] || { echo "FAIL: $function is not in $map"; exit 1; }
# The map lists symbols object by object, not in address order: take the lowest one above.
next=$(awk -v s="$start" '$2 == "00000000" { a = $1 ""; if (a > s "" && (n == "" || a < n)) n = a } END { print n }' "$map")
[ -n "$next" ] || { echo "FAIL: nothing follows $function in $map"; exit 1; }
rva=$(printf '%x' $(( (0x$start + 0x$next) / 2 )))
echo "$function at +0x$start, next symbol at +0x$next: asking for +0x$rva"

work=$(mktemp -d "${TMPDIR:-/tmp}/check_pdb.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Data/SKSE/Plugins" "$work/elsewhere"
cp "$dll" "$(dirname "$dll")/$name.pdb" "$work/Data/SKSE/Plugins/"
(cd "$work/elsewhere" && "$run" "$resolver" "../Data/SKSE/Plugins/$name.dll" "$rva" "$function" "$source") \
  || fail "the PDB does not resolve +0x$rva to $function in $source"

[ $failures -eq 0 ]
