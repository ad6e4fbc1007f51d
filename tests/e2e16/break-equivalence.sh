#!/usr/bin/env bash
# Every --break-item and --break-site of the simulated 1.6.640 game must leave the unpatched
# game's behaviour as it was: the failure-path tests rely on it. Each NAME those tests break must
# be among the names the game lists, and so checked here.
#   break-equivalence.sh SKYRIMSE_EXE CASE_FILE WORK_FOLDER [NAME...]
set -u
exe=$1 case_file=$2 work=$3
shift 3
rm -rf "$work" && mkdir -p "$work"
cp "$exe" "$work/SkyrimSE.exe"
sed -n '/^\[scenario\]/,/^\[/p' "$case_file" | sed -e '1d' -e '/^\[/d' -e 's/#.*//' -e 's/=>.*//' >"$work/scenario.txt"
. "$(dirname "$0")/../wine-launch.sh"

# run OUTPUT [SIM_OPTION...]: the game's output (both streams, without CRs) into OUTPUT; the
# result is the game's exit code.
run() {
  local out=$1
  shift
  (cd "$work" && "$TALVANE_WINE_RUN" SkyrimSE.exe --no-plugin "$@" scenario.txt) >"$work/raw.txt" 2>&1
  local rc=$?
  # A start that Wine had to try again is noted, and is no difference of the game's.
  grep '^wine-run: ' "$work/raw.txt"
  tr -d '\r' <"$work/raw.txt" | grep -v '^wine-run: ' >"$out"
  return $rc
}
# expect_exit RC WANT WHAT OUTPUT: false, with the reason, when the game's exit code is not WANT.
expect_exit() {
  [ "$1" = "$2" ] && return 0
  if wine_launch_failed "$1" "$4"; then
    echo "FAIL: $3: Wine launch failure: the game ended with $1 before writing anything"; cat "$4"
  else
    echo "FAIL: $3: the game ended with $1, not $2:"; head -5 "$4"
  fi
  return 1
}

run "$work/intact.txt"
expect_exit $? 0 "the intact game" "$work/intact.txt" || exit 1
[ "$(grep -c '^{"action"' "$work/intact.txt")" -gt 10 ] || { echo "the intact game played nothing"; cat "$work/intact.txt"; exit 1; }
failures=0
checked=" "
for kind in item site; do
  # An unknown name is refused with the usage code and the list of names.
  run "$work/names.txt" --break-$kind no-such-name
  expect_exit $? 2 "--break-$kind no-such-name" "$work/names.txt" || exit 1
  list=$(sed -n "s/^${kind}s: //p" "$work/names.txt" | tr ' ' '\n' | grep -v '^$')
  [ -n "$list" ] || { echo "no ${kind}s listed"; failures=$((failures + 1)); }
  for n in $list; do
    run "$work/broken.txt" --break-$kind "$n"
    expect_exit $? 0 "--break-$kind $n" "$work/broken.txt" || { failures=$((failures + 1)); continue; }
    if ! cmp -s "$work/intact.txt" "$work/broken.txt"; then
      echo "FAIL: --break-$kind $n changes the game:"; diff "$work/intact.txt" "$work/broken.txt" | head -5
      failures=$((failures + 1))
    fi
  done
  echo "$kind: $(echo $list | wc -w) checked"
  checked+="$(echo $list) "
done
for n in "$@"; do
  [[ $checked == *" $n "* ]] || { echo "FAIL: $n, which a failure-path test breaks, is not listed by the game"; failures=$((failures + 1)); }
done
exit $((failures > 0))
