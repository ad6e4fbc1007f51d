#!/usr/bin/env bash
# talvane-check on the default file (exit 0, no warning), on a file with typos (exit 1, each
# warning), with a Talvane_custom.ini beside it (its values in the table), on a flood of warnings
# (every one printed) and on a file that isn't there (exit 2).
#   check_tool_test.sh TOOL DEFAULT_INI native|wine
set -u
tool=$1 default_ini=$2 mode=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/talvane-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$tool" "$work/"
tool_name=$(basename "$tool")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() {  # run FOLDER ARGS...: the tool's output in $work/out, its exit code in $rc
  local folder=$1
  shift
  if [ "$mode" = wine ]; then
    (cd "$folder" && "$TALVANE_WINE_RUN" "$work/$tool_name" "$@") > "$work/out" 2>&1
  else
    (cd "$folder" && "$work/$tool_name" "$@") > "$work/out" 2>&1
  fi
  rc=$?
  tr -d '\r' < "$work/out" > "$work/out.txt"
}
has() { grep -qxF -- "$1" "$work/out.txt" || fail "output lacks the line: $1"; }
matches() { grep -qE -- "$1" "$work/out.txt" || fail "no output line matches: $1"; }

# The default file: clean.
mkdir "$work/default"
cp "$default_ini" "$work/default/Talvane.ini"
run "$work/default"
[ "$rc" -eq 0 ] || fail "default file: exit $rc, expected 0"
has "No warnings."
grep -q '^Warning:' "$work/out.txt" && fail "default file: a warning was printed"
matches '^Smithing +100 +100$'
matches '^ +1 +1 +0\.000 +10 +10 +10 +0 +0 +5$'
matches '^ +100 +1 +0\.000 +10 +10 +10 +0 +0 +5$'
cmp -s "$default_ini" "$work/default/Talvane.ini" || fail "the checker changed the file"
cp "$work/out.txt" "$work/default.txt"

# Typos, and a custom file over them.
mkdir "$work/typos"
printf '%s\r\n' '[General]' 'Version = 4' '[SkillCaps]' 'iSmithng = 150' 'iBlock = "120"' \
  '[SkillExpGainMult]' 'fAlchemy = 2' '[SkillExpGainMults]' 'fSneak = nan' \
  '[PerksAtLevelUp]' '1 = 0.5' 'ten = 3' > "$work/typos/Talvane.ini"
printf '%s\r\n' '[SkillFormulaCaps]' 'iSneak = 250' '[HealthAtLevelUp]' '50 = 25' > "$work/typos/Talvane_custom.ini"
run "$work/typos" Talvane.ini
[ "$rc" -eq 1 ] || fail "typos: exit $rc, expected 1"
has 'Warning: Talvane.ini line 4: unknown key iSmithng in [SkillCaps] (did you mean iSmithing?); it is not used'
has 'Warning: Talvane.ini line 6: unknown section [SkillExpGainMult] (did you mean SkillExpGainMults?); its keys are not used'
has 'Warning: Talvane.ini line 12: [PerksAtLevelUp] key "ten" is not a level number'
has 'Warning: Talvane.ini [SkillCaps] iBlock = ""120"" is not a whole number: 100 (the default) is used'
has 'Warning: Talvane.ini [SkillExpGainMults] fSneak = nan is not a finite number: 1 (the default) is used'
[ "$(grep -c '^Warning:' "$work/out.txt")" -eq 5 ] || fail "typos: expected 5 warnings"
matches '^Talvane_custom.ini: read, its keys override$'
matches '^Sneak +100 +250$'
# "ten" reads as level 0 (3 perks), before level 1's 0.5: the fraction alternates from level 2 on.
matches '^ +2 +1 +0\.000 +10 '
matches '^ +3 +0 +0\.500 +10 '
matches '^ +50 +1 +0\.000 +25 +10 +10 +0 +0 +5$'

# An explicit custom file that is not there: the table is that of Talvane.ini alone.
run "$work/typos" Talvane.ini none.ini
matches '^Sneak +100 +100$'

# 1,000 lines that aren't settings: the plugin's log shows 100 of their warnings, the checker all.
mkdir "$work/flood"
{ printf '%s\r\n' '[General]' 'Version = 4'; for i in $(seq 1000); do printf 'garbage %d\r\n' "$i"; done; } \
  > "$work/flood/Talvane.ini"
# A custom file in UTF-16 without its byte-order mark: nothing of it can be read.
printf '[SkillCaps]\r\niSneak = 250\r\n' | iconv -f UTF-8 -t UTF-16LE > "$work/flood/Talvane_custom.ini"
run "$work/flood"
[ "$rc" -eq 1 ] || fail "flood: exit $rc, expected 1"
[ "$(grep -c '^Warning: Talvane\.ini line [0-9]*: "garbage [0-9]*" is not a setting' "$work/out.txt")" -eq 1000 ] ||
  fail "flood: expected 1000 warnings about the garbage lines"
has 'Warning: Talvane.ini line 1002: "garbage 1000" is not a setting (key = value) and is ignored'
grep -q 'more warnings' "$work/out.txt" && fail "flood: the checker left warnings out"
matches '^Talvane_custom.ini: can.t be read as text, not used$'
matches '^Sneak +100 +100$'

# No file at all.
run "$work/default" Missing.ini
[ "$rc" -eq 2 ] || fail "missing file: exit $rc, expected 2"
matches '^Can.t read Missing.ini: '

if [ "$failures" -ne 0 ]; then
  echo "--- last output"; cat "$work/out.txt"
  exit 1
fi
echo "ok: talvane-check ($mode)"
