#!/usr/bin/env bash
# Builds both plugin DLLs and the settings checker of one commit in two fresh clones at different
# paths and compares the DLLs, PDBs and the checker byte for byte. Where a PDB differs, counts the records that still name the clone's
# folder, by kind. Exit code 0: all five files identical; 1: some differ; 2: a build failed.
#   compare-folders.sh [commit]   (default: HEAD; uncommitted changes are not part of it)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}") || exit 2
jobs=${JOBS:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/talvane-folders.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Paths of different lengths: a difference in length shifts every later offset as well.
a=$work/a b=$work/second-folder

for dir in "$a" "$b"; do
  git clone -q --no-checkout "$root" "$dir" && git -C "$dir" checkout -q "$commit" || exit 2
  echo "building $commit in $dir"
  if ! (cd "$dir" && cmake --preset windows && cmake --build --preset windows -j "$jobs" --target Talvane TalvaneAE talvane-check) \
      >"$dir.log" 2>&1; then
    cat "$dir.log"
    exit 2
  fi
done

status=0
for file in plugins/Talvane.dll plugins/Talvane.pdb plugins/TalvaneAE.dll plugins/TalvaneAE.pdb tools/talvane-check.exe; do
  one=$a/build/windows/$file two=$b/build/windows/$file
  if cmp -s "$one" "$two"; then
    echo "same:    $file ($(stat -c %s "$one") bytes)"
    continue
  fi
  status=1
  echo "differs: $file ($(cmp -l "$one" "$two" 2>/dev/null | wc -l) bytes differ at equal offsets)"
  [[ $file == *.pdb ]] || continue
  llvm-pdbutil dump -all "$one" | grep -F "$a" | awk '
    /"-cc1"/ && /LF_STRING_ID/ { k = "compile command lines (LF_BUILDINFO)" }
    /"-cc1"/ && !/LF_STRING_ID/ { next }  # the same command line, listed again under its LF_BUILDINFO
    /-lldmingw/ { k = "the linker command line" }
    !/"-cc1"/ && !/-lldmingw/ { k = "other records (module, library and object names)" }
    { n[k]++ }
    END { for (k in n) printf "           %5d lines name the folder: %s\n", n[k], k }'
done
exit $status
