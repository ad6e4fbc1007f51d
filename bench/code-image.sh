#!/usr/bin/env bash
# Writes OUT: the .text sections of one corpus of real x86-64 Windows code, one after another, as
# the stand-in for a game's code (the scan benchmark's image, and the slices the selectivity test
# reads). Two compilers' code, since which byte runs are rare differs between them:
#   wine  Wine's own 64-bit DLLs (GCC through MinGW), from the wine64 package;
#   msvc  DLLs and an EXE built by Microsoft's C/C++ compiler, from two npm packages at pinned
#         versions, each tarball checked against its published sha512 and each file against its
#         Rich header (the linker's record of the tools that built its objects).
# Nothing of either is kept in the repository; OUT is written once and then reused.
set -eu
# The same image in every language setting: a glob lists files in the locale's order (en_US puts
# adsldpc.dll before adsldp.dll, C the other way round), and the selectivity test reads fixed
# slices of it.
export LC_ALL=C
corpus=${1:?usage: code-image.sh wine|msvc OUT}
out=${2:?usage: code-image.sh wine|msvc OUT}
[ -s "$out" ] && exit 0
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

text() {
  x86_64-w64-mingw32-objcopy -O binary --only-section=.text "$1" "$tmp/text" && cat "$tmp/text" >> "$tmp/image"
}

case $corpus in
  wine)
    for dll in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll; do text "$dll" 2>/dev/null || continue; done
    ;;
  msvc)
    command -v npm >/dev/null || { echo "code-image.sh: the msvc corpus needs npm (make's set-up installs it)" >&2; exit 1; }
    # package@version, the registry's sha512 of its tarball, the files taken from it
    while read -r package integrity files; do
      # npm prints the tarball's name last; its own errors (no registry, a certificate it doesn't
      # trust) go to standard error, and without a tarball there is nothing to check.
      if ! packed=$(cd "$tmp" && npm pack --loglevel=error --pack-destination "$tmp" "$package"); then
        echo "code-image.sh: npm could not fetch $package (its messages are above)" >&2
        exit 1
      fi
      tgz=${packed##*$'\n'}
      if [ -z "$tgz" ] || [ ! -f "$tmp/$tgz" ]; then
        echo "code-image.sh: npm named no tarball for $package" >&2
        exit 1
      fi
      got=sha512-$(python3 -c 'import base64, hashlib, sys; print(base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tmp/$tgz")
      if [ "$got" != "$integrity" ]; then
        echo "code-image.sh: $package is not the tarball this corpus was made from ($got)" >&2
        exit 1
      fi
      mkdir "$tmp/unpacked"
      tar -xzf "$tmp/$tgz" -C "$tmp/unpacked"
      for file in $files; do
        python3 "$here/rich-header.py" "$tmp/unpacked/package/$file"
        text "$tmp/unpacked/package/$file"
      done
      rm -rf "$tmp/unpacked" "${tmp:?}/$tgz"
    done <<'LIST'
@duckdb/node-bindings-win32-x64@1.5.5-r.5 sha512-mBGFn8netT/AAhK4TOG6Fw47+Db68CxCVtQ9qfxZc1kZAjds+aYrh17Fd/u5CbTDdxILsrcyuF8q9cUcm54kQA== duckdb.dll duckdb.node
7zip-bin@5.2.0 sha512-ukTPVhqG4jNzMro2qA9HSCSSVJN3aN7tlb+hfqYCt3ER0yWroeA2VR38MNrOHLQ/cVj+DaIMad0kFCtWWowh/A== win/x64/7za.exe
LIST
    ;;
  *)
    echo "code-image.sh: no corpus named $corpus (wine, msvc)" >&2
    exit 2
    ;;
esac
mv "$tmp/image" "$out"
