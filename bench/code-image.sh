#!/usr/bin/env bash
# Writes OUT: the .text sections of Wine's own 64-bit Windows DLLs, one after another, as the
# scan benchmark's stand-in for a game's code (real x86-64 machine code, tens of MiB). The DLLs
# come with the wine64 package (through libwine); the MinGW objcopy cuts out their code.
set -eu
out=${1:?usage: code-image.sh OUT}
dir=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[ -s "$out" ] && exit 0
mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for dll in "$dir"/*.dll; do
  x86_64-w64-mingw32-objcopy -O binary --only-section=.text "$dll" "$tmp/text" 2>/dev/null || continue
  cat "$tmp/text" >> "$tmp/image"
done
mv "$tmp/image" "$out"
