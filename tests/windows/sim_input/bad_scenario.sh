#!/usr/bin/env bash
# Each bad line, between two good ones, in the game's own rules (no plugin): the game prints the
# line's error, says on standard error which line of which file it refused, plays nothing after it
# and ends with exit code 1, within seconds.
#   bad_scenario.sh <SkyrimSE.exe> <work folder>
set -u
exe=$1 work=$2
run=${TALVANE_WINE_RUN:?set by ctest}
rm -rf "$work"
mkdir -p "$work"
cp "$exe" "$work/SkyrimSE.exe"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# line | the error the game gives
rows=(
  "raise OneHanded -1|'-1' is not a whole number from 0 to 1000"
  "raise OneHanded 4294967297|'4294967297' is not a whole number from 0 to 1000"
  "raise OneHanded 1.5|'1.5' is not a whole number from 0 to 1000"
  "level-up -1|'-1' is not a whole number from 0 to 255"
  "level-up 256|'256' is not a whole number from 0 to 255"
  "perk-change 128|'128' is not a whole number from -128 to 127"
  "perk-change -129|'-129' is not a whole number from -128 to 127"
  "set-skill OneHanded nan|bad number 'nan'"
  "grant OneHanded inf|bad number 'inf'"
  "set-level 70000|level out of range"
  "jump OneHanded|unknown action"
)
for row in "${rows[@]}"; do
  line=${row%%|*} error=${row#*|}
  printf 'set-skill OneHanded 20\n%s\nstate\n' "$line" >"$work/scenario.txt"
  (cd "$work" && timeout 60 "$run" SkyrimSE.exe --no-plugin scenario.txt </dev/null >"$work/out.raw" 2>"$work/err.raw")
  rc=$?
  out=$(tr -d '\r' <"$work/out.raw" | grep '^{"action"')
  err=$(tr -d '\r' <"$work/err.raw")
  [ "$rc" -eq 1 ] || fail "'$line': exit code $rc, not 1"
  [ "$(grep -c . <<<"$out")" -eq 2 ] || fail "'$line': the game played on: $out"
  json_error=${error//\'/\'}
  grep -qF "\"line\":2,\"error\":\"$json_error\"" <<<"$out" || fail "'$line': no error line with '$error': $out"
  grep -qF "scenario.txt:2: ${line%% *}: $error; the scenario stops here" <<<"$err" ||
    fail "'$line': standard error lacks the refusal: $err"
done

# The edges of the ranges are good input. A negative base level is too (the formulas see it as
# 0), but a grant must not level such a skill up: its threshold by "fSkillUseCurve" is not a number.
printf 'raise OneHanded 0\nlevel-up 255\nperk-change -128\nperk-change 127\nset-skill OneHanded -1\ngrant OneHanded 5\n' \
  >"$work/scenario.txt"
(cd "$work" && timeout 60 "$run" SkyrimSE.exe --no-plugin scenario.txt </dev/null >"$work/out.raw" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || { fail "the edges of the ranges were refused (exit $rc)"; tr -d '\r' <"$work/out.raw"; }
grant=$(tr -d '\r' <"$work/out.raw" | grep '^{"action":"grant"')
[[ $grant == *'"base":-1,"progress":5,'* ]] || fail "a grant levelled up a skill of level -1: $grant"

[ "$failures" -eq 0 ] || exit 1
echo "bad scenario input: passed (${#rows[@]} lines refused)"
