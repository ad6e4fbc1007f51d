#!/usr/bin/env bash
# cmake/relative-paths.sh rewrites the tree's and the build's folders, and only those, relative to
# the folder a compile runs in; arguments keep their order, spaces and everything else.
#   check_relative_paths.sh <relative-paths.sh>
set -u
launcher=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/check_relative_paths.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree build=$work/tree/build/windows
mkdir -p "$build/tests/windows"

failures=0
# <folder the compile runs in, under the build> <argument> <expected>
while IFS='|' read -r dir arg expected; do
  got=$(cd "$build/$dir" && "$launcher" "$tree" "$build" printf '%s\n' "$arg") ||
    { echo "FAIL: the launcher failed on '$arg'"; failures=$((failures + 1)); continue; }
  if [ "$got" != "$expected" ]; then
    echo "FAIL: in $dir, '$arg' became '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
done <<EOF
.|-I$tree|-I../..
.|-c $tree/rules/Caps.cpp|-c ../../rules/Caps.cpp
tests/windows|$tree/rules/Caps.cpp|../../../../rules/Caps.cpp
.|--sysroot=$build/mingw-sysroot|--sysroot=./mingw-sysroot
.|-fdebug-prefix-map=$tree/=|-fdebug-prefix-map=../../=
tests/windows|-fdebug-prefix-map=$build/deps-include=/usr/include|-fdebug-prefix-map=../../deps-include=/usr/include
.|-B$build|-B.
.|$tree-copy/x.cpp|$tree-copy/x.cpp
.|-DNAME=with space|-DNAME=with space
EOF

# Several arguments, as separate words in their order.
got=$(cd "$build" && "$launcher" "$tree" "$build" printf '<%s>' -o "a b" "$tree/x" "")
[ "$got" = "<-o><a b><../../x><>" ] || { echo "FAIL: several arguments became $got"; failures=$((failures + 1)); }

# The machine's library folders stay out of a Windows link.
got=$(cd "$build" && LIBRARY_PATH=/usr/local/cuda/lib64/stubs "$launcher" "$tree" "$build" sh -c 'echo "${LIBRARY_PATH-none}"')
[ "$got" = none ] || { echo "FAIL: the command ran with LIBRARY_PATH=$got"; failures=$((failures + 1)); }

[ $failures -eq 0 ] && echo "ok: the launcher spells the tree and the build relative, and nothing else, and runs without LIBRARY_PATH"
[ $failures -eq 0 ]
