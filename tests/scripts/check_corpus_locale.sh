#!/usr/bin/env bash
# code-image.sh writes the same Wine corpus whatever the machine's language setting: built once
# under C and once under en_US.UTF-8 (compiled into a folder of its own, as a fresh machine may
# have no such locale), the two images must be the same bytes.
#   check_corpus_locale.sh <bench folder>
set -u
bench=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/check_corpus_locale.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! localedef -i en_US -f UTF-8 "$work/en_US.UTF-8" 2>"$work/localedef.log"; then
  echo "FAIL: can't compile the en_US.UTF-8 locale (the locales package brings its source):"
  cat "$work/localedef.log"
  exit 1
fi
LC_ALL=C "$bench/code-image.sh" wine "$work/c.bin" || { echo "FAIL: code-image.sh wine under C"; exit 1; }
LOCPATH=$work LC_ALL=en_US.UTF-8 "$bench/code-image.sh" wine "$work/en.bin" ||
  { echo "FAIL: code-image.sh wine under en_US.UTF-8"; exit 1; }
if ! cmp -s "$work/c.bin" "$work/en.bin"; then
  echo "FAIL: the Wine corpus differs between the C and the en_US.UTF-8 locale"
  exit 1
fi
echo "the Wine corpus is the same in the C and the en_US.UTF-8 locale ($(stat -c %s "$work/c.bin") bytes)"
