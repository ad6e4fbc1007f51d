#!/usr/bin/env bash
# Runs a Windows compile or link with the tree's and the build's folders spelled relative to the
# folder that it runs in. clang 14 keeps each compile's whole command line in the object's debug
# information, and lld 14 its own in the PDB; CMake spells every path absolute, so the release
# files would depend on where the tree was checked out. Each step runs in a fixed folder of the
# build tree, so the relative spelling is the same in every clone, and so are the DLLs and PDBs.
#   relative-paths.sh <source folder> <build folder> <command> <argument>...
set -eu
src=$1 build=$2
shift 2
rel() { realpath -s -m --relative-to="$PWD" "$1"; }
rel_src=$(rel "$src") rel_build=$(rel "$build")

# The build folder usually lies inside the tree: it is rewritten first. A folder only counts as a
# whole name: /x/tree does not rewrite /x/tree-copy.
relative() {  # <folder> <relative name>: rewrites $arg
  arg=${arg//"$1/"/"$2/"}
  if [[ $arg == *"$1" ]]; then arg=${arg%"$1"}$2; fi
}
args=()
for arg; do
  relative "$build" "$rel_build"
  relative "$src" "$rel_src"
  args+=("$arg")
done
# clang hands the folders in LIBRARY_PATH to the linker, which keeps them in the PDB's copy of its
# command line (and so in the DLL's build id): a machine's own variable (a CUDA install sets one)
# would make its release files differ from every other machine's, and a Windows link has no use
# for a folder of the machine's own libraries.
unset LIBRARY_PATH
exec "${args[@]}"
