#!/usr/bin/env bash
# The Windows talvane-check (under Wine) and the native one write the same progression page, byte
# for byte, for the default file and for a tuned one with a Talvane_custom.ini.
#   page_builds_test.sh WINDOWS_TOOL NATIVE_TOOL DATA_DIR
set -u
win_tool=$1 native_tool=$2 data=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/talvane-page.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -x "$native_tool" ] || { echo "FAIL: no native talvane-check at $native_tool (build the native tree first)"; exit 1; }
cp "$win_tool" "$work/talvane-check.exe"

mkdir "$work/default"
cp "$data/default_Talvane.ini" "$work/default/Talvane.ini"
cp -r "$data/tuned" "$work/tuned"
for case in default tuned; do
  dir=$work/$case
  (cd "$dir" && "$native_tool" --html native.html Talvane.ini > native.txt 2>&1)
  native_rc=$?
  (cd "$dir" && "$TALVANE_WINE_RUN" "$work/talvane-check.exe" --html wine.html Talvane.ini > wine.txt 2>&1)
  wine_rc=$?
  [ "$native_rc" -eq "$wine_rc" ] || fail "$case: exit $native_rc natively, $wine_rc under Wine"
  [ -s "$dir/native.html" ] || fail "$case: the native program wrote no page"
  [ -s "$dir/wine.html" ] || { fail "$case: the Windows program wrote no page"; cat "$dir/wine.txt"; continue; }
  if cmp "$dir/native.html" "$dir/wine.html"; then
    echo "$case: the two pages are the same $(wc -c < "$dir/wine.html") bytes"
  else
    fail "$case: the pages differ"
    diff "$dir/native.html" "$dir/wine.html" | head -20
  fi
  # The text reports agree too, but for the line ends of the Windows console.
  tr -d '\r' < "$dir/wine.txt" | grep -v '^Page written' > "$dir/wine.cmp"
  grep -v '^Page written' "$dir/native.txt" > "$dir/native.cmp"
  cmp -s "$dir/native.cmp" "$dir/wine.cmp" || { fail "$case: the text reports differ"; diff "$dir/native.cmp" "$dir/wine.cmp" | head; }
done
[ "$failures" -eq 0 ] || exit 1
echo "ok: the Windows and the native program write the same pages"
