#!/usr/bin/env bash
# Every --break-item and --break-site of the simulated 1.6.640 game must leave the unpatched
# game's behaviour as it was: the failure-path tests rely on it.
#   break-equivalence.sh SKYRIMSE_EXE CASE_FILE WORK_FOLDER
set -u
exe=$1 case_file=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cp "$exe" "$work/SkyrimSE.exe"
sed -n '/^\[scenario\]/,/^\[/p' "$case_file" | sed -e '1d' -e '/^\[/d' -e 's/#.*//' -e 's/=>.*//' >"$work/scenario.txt"
run() { (cd "$work" && "$TALVANE_WINE_RUN" SkyrimSE.exe --no-plugin "$@" scenario.txt 2>&1) | tr -d '\r'; }
run >"$work/intact.txt"
[ "$(grep -c '^{"action"' "$work/intact.txt")" -gt 10 ] || { echo "the intact game played nothing"; cat "$work/intact.txt"; exit 1; }
names() { run --break-"$1" no-such-name 2>&1 | sed -n "s/^$2s: //p" | tr ' ' '\n' | grep -v '^$'; }
failures=0
for kind in item site; do
  list=$(names $kind $kind)
  [ -n "$list" ] || { echo "no ${kind}s listed"; failures=$((failures + 1)); }
  for n in $list; do
    run --break-$kind "$n" >"$work/broken.txt"
    if ! cmp -s "$work/intact.txt" "$work/broken.txt"; then
      echo "FAIL: --break-$kind $n changes the game:"; diff "$work/intact.txt" "$work/broken.txt" | head -5
      failures=$((failures + 1))
    fi
  done
  echo "$kind: $(echo $list | wc -w) checked"
done
exit $((failures > 0))
