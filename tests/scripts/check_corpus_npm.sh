#!/usr/bin/env bash
# When npm can't fetch a package of the MSVC corpus (no registry, a proxy's certificate it doesn't
# trust), code-image.sh says which package and writes no corpus, rather than failing further on
# with an error about a file that was never there.
#   check_corpus_npm.sh <bench folder>
set -u
bench=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/check_corpus_npm.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
fail=0

# $1: what the stand-in npm does; $2: the message expected on standard error.
check() {
  printf '#!/bin/sh\n%s\n' "$1" > "$work/bin/npm"
  chmod +x "$work/bin/npm"
  rm -f "$work/msvc.bin"
  if PATH="$work/bin:$PATH" "$bench/code-image.sh" msvc "$work/msvc.bin" 2>"$work/err"; then
    echo "FAIL: code-image.sh succeeded with an npm that does: $1"
    fail=1
  elif ! grep -q "$2" "$work/err"; then
    echo "FAIL: with an npm that does: $1"
    echo "  expected on standard error: $2"
    sed 's/^/  got: /' "$work/err"
    fail=1
  elif [ -e "$work/msvc.bin" ]; then
    echo "FAIL: a corpus was written with an npm that does: $1"
    fail=1
  fi
}

check 'echo "npm ERR! code SELF_SIGNED_CERT_IN_CHAIN" >&2; exit 1' \
  'code-image.sh: npm could not fetch @duckdb/node-bindings-win32-x64@1.5.5-r.5 (its messages are above)'
check 'exit 0' 'code-image.sh: npm named no tarball for @duckdb/node-bindings-win32-x64@1.5.5-r.5'
[ $fail -eq 0 ] && echo "code-image.sh names the package npm could not fetch"
exit $fail
