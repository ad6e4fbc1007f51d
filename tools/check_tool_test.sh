#!/usr/bin/env bash
# talvane-check on the default file (exit 0, no warning), on a file with typos (exit 1, each
# warning), with a Talvane_custom.ini beside it (its values in the table), given the custom file
# alone, on a flood of warnings (every one printed), on a file that isn't there (exit 2), on the
# cases of warning_cases.txt, and started without a file from the plugins folder of a game. Under
# Wine also: in a console of its own it waits for Enter, in a pipe it doesn't.
#   check_tool_test.sh TOOL DEFAULT_INI native|wine
set -u
tool=$1 default_ini=$2 mode=$3
cases=$(dirname "$0")/warning_cases.txt
work=$(mktemp -d "${TMPDIR:-/tmp}/talvane-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$tool" "$work/"
tool_name=$(basename "$tool")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run_at() {  # run_at TOOL FOLDER ARGS...: the tool's output in $work/out.txt, its exit code in $rc
  local exe=$1 folder=$2
  shift 2
  if [ "$mode" = wine ]; then
    (cd "$folder" && "$TALVANE_WINE_RUN" "$exe" "$@") > "$work/out" 2>&1
  else
    (cd "$folder" && "$exe" "$@") > "$work/out" 2>&1
  fi
  rc=$?
  tr -d '\r' < "$work/out" > "$work/out.txt"
}
run() { run_at "$work/$tool_name" "$@"; }  # run FOLDER ARGS...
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

# Level-up rewards below 0 in the table as the game gets them: health taken away, a carry weight
# read as the unsigned number it is stored as; so are caps below 0, as the page shows them.
mkdir "$work/below"
printf '%s\r\n' '[General]' 'Version = 4' '[HealthAtLevelUp]' '20 = -5' '[CarryWeightAtStaminaLevelUp]' '20 = -1' \
  '[SkillCaps]' 'iSmithing = -5' '[SkillFormulaCaps]' 'iSmithing = -1' > "$work/below/Talvane.ini"
run "$work/below"
[ "$rc" -eq 1 ] || fail "rewards below 0: exit $rc, expected 1"
matches '^ +19 +1 +0\.000 +10 +10 +10 +0 +0 +5$'
matches '^ +20 +1 +0\.000 +-5 +10 +10 +0 +0 +4294967296$'
matches '^Smithing +4294967291 +4294967295$'

# Legendary levels below 0 as Talvane.dll reads them: -1 is 4294967295, a level no skill reaches.
mkdir "$work/legendary"
printf '%s\r\n' '[General]' 'Version = 4' '[LegendarySkill]' 'iSkillLevelEnableLegendary = -1' \
  'iSkillLevelAfterLegendary = -20' > "$work/legendary/Talvane.ini"
run "$work/legendary" --dll Talvane.dll
has 'Legendary skills (runtime 1.5.97): keep level false, hide button true, required level 4294967295, level after 4294967276'

# Each column of the settings table shows its own setting: every skill a cap and a formula cap of
# its own, Alchemy's factors different in each column of both experience tables, a different
# value in each level-up column, and each legendary setting off its default.
mkdir "$work/columns"
skills=(OneHanded TwoHanded Marksman Block Smithing HeavyArmor LightArmor Pickpocket LockPicking Sneak Alchemy
  SpeechCraft Alteration Conjuration Destruction Illusion Restoration Enchanting)
{ printf '%s\r\n' '[General]' 'Version = 4' '[SkillCaps]'
  for i in "${!skills[@]}"; do printf 'i%s = %d\r\n' "${skills[i]}" $((101 + i)); done
  printf '%s\r\n' '[SkillFormulaCaps]'
  for i in "${!skills[@]}"; do printf 'i%s = %d\r\n' "${skills[i]}" $((131 + i)); done
  printf '%s\r\n' '[SkillExpGainMults]' 'fAlchemy = 2' '[SkillExpGainMults\CharacterLevel\Alchemy]' '1 = 1.5' '10 = 1.25' \
    '[SkillExpGainMults\BaseSkillLevel\Alchemy]' '1 = 3' '50 = 2.5' '[LevelSkillExpMults]' 'fAlchemy = 0.5' \
    '[LevelSkillExpMults\CharacterLevel\Alchemy]' '1 = 0.75' '25 = 0.25' \
    '[LevelSkillExpMults\BaseSkillLevel\Alchemy]' '1 = 4' '75 = 3.5' \
    '[HealthAtLevelUp]' '1 = 11' '[MagickaAtLevelUp]' '1 = 12' '[StaminaAtLevelUp]' '1 = 13' \
    '[CarryWeightAtHealthLevelUp]' '1 = 1' '[CarryWeightAtMagickaLevelUp]' '1 = 2' '[CarryWeightAtStaminaLevelUp]' '1 = 3' \
    '[LegendarySkill]' 'bLegendaryKeepSkillLevel = true' 'bHideLegendaryButton = false' 'iSkillLevelEnableLegendary = 90' \
    'iSkillLevelAfterLegendary = 20'
} > "$work/columns/Talvane.ini"
# Talvane.dll's rules: TalvaneAE.dll would warn about the legendary settings.
run "$work/columns" --dll Talvane.dll
[ "$rc" -eq 0 ] || fail "columns: exit $rc, expected 0"
for i in "${!skills[@]}"; do matches "^${skills[i]} +$((101 + i)) +$((131 + i))\$"; done
# Alchemy's rows after the caps table's: skill experience, then character experience.
alchemy=$(grep '^Alchemy ' "$work/out.txt" | sed -n '2,3p')
want=$'Alchemy        2.00 |   1.50   1.25   1.25   1.25   1.25 |   3.00   3.00   2.50   2.50   2.50\n'
want+='Alchemy        0.50 |   0.75   0.75   0.25   0.25   0.25 |   4.00   4.00   4.00   3.50   3.50'
[ "$alchemy" = "$want" ] || fail "columns: Alchemy's experience rows are:"$'\n'"$alchemy"
matches '^ +1 +1 +0\.000 +11 +12 +13 +1 +2 +3$'
has 'Legendary skills (runtime 1.5.97): keep level true, hide button false, required level 90, level after 20'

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
has 'Warning: Talvane.ini line 12: [PerksAtLevelUp] key "ten" is not a level number: it is read as level 0'
has 'Warning: Talvane.ini line 5: [SkillCaps] iBlock = "120" is not a whole number: write it without the quotes; 100 (the default) is used'
has 'Warning: Talvane.ini line 9: [SkillExpGainMults] fSneak = nan is not a finite number: 1 (the default) is used'
[ "$(grep -c '^Warning:' "$work/out.txt")" -eq 5 ] || fail "typos: expected 5 warnings"
has 'Rules: those of Talvane.dll (game runtime 1.5.97) and TalvaneAE.dll (game runtime 1.6.629 and later); a warning that holds for one of them only says so (--dll picks one)'
cp "$work/out.txt" "$work/typos.txt"
matches '^Talvane_custom.ini: read, its keys override$'
matches '^Sneak +100 +250$'
# "ten" reads as level 0 (3 perks), before level 1's 0.5: the fraction alternates from level 2 on.
matches '^ +2 +1 +0\.000 +10 '
matches '^ +3 +0 +0\.500 +10 '
matches '^ +50 +1 +0\.000 +25 +10 +10 +0 +0 +5$'

# The custom file alone: the Talvane.ini beside it is the main file, and each warning comes once.
run "$work" typos/Talvane_custom.ini
[ "$rc" -eq 1 ] || fail "custom file alone: exit $rc, expected 1"
has 'typos/Talvane.ini: version 4'
has 'typos/Talvane_custom.ini: read, its keys override'
diff <(grep '^Warning:' "$work/typos.txt") <(grep '^Warning:' "$work/out.txt") > /dev/null ||
  fail "custom file alone: the warnings differ from those of Talvane.ini with it"
matches '^Sneak +100 +250$'

# An explicit custom file that is not there: the table is that of Talvane.ini alone.
run "$work/typos" Talvane.ini none.ini
matches '^Sneak +100 +100$'

# A page named like a settings file that was read ("--html Talvane.ini", as if --html were a
# switch) is not written in its place: both files stay as they are, exit 2. Another name works.
mkdir "$work/kept"
cp "$work/typos/Talvane.ini" "$work/typos/Talvane_custom.ini" "$work/kept/"
page_rows=('Talvane.ini' './Talvane_custom.ini Talvane.ini' '../typos/Talvane.ini Talvane.ini')
# Windows names a file in any case.
[ "$mode" = wine ] && page_rows+=('TALVANE.INI Talvane.ini' 'talvane_CUSTOM.ini')
for page_args in "${page_rows[@]}"; do
  # shellcheck disable=SC2086
  run "$work/typos" --html $page_args
  [ "$rc" -eq 2 ] || fail "page over a settings file (--html $page_args): exit $rc, expected 2"
  matches '^Can.t write the page to .*: it is the settings file .*, which is left as it is; give the page a name of its own, such as Talvane\.html$'
  cmp -s "$work/kept/Talvane.ini" "$work/typos/Talvane.ini" || fail "--html $page_args: Talvane.ini was changed"
  cmp -s "$work/kept/Talvane_custom.ini" "$work/typos/Talvane_custom.ini" ||
    fail "--html $page_args: Talvane_custom.ini was changed"
done
# Nor is it written under a settings file's name that is not there yet: the plugin would read the
# page as that file at the next start or reload.
mkdir "$work/no-custom"
cp "$work/kept/Talvane.ini" "$work/no-custom/"
for page in Talvane_custom.ini ./Talvane_custom.ini; do
  run "$work/no-custom" --html "$page" Talvane.ini
  [ "$rc" -eq 2 ] || fail "page under a settings file's name (--html $page): exit $rc, expected 2"
  matches '^Can.t write the page to .*: the plugin would read it as its settings file Talvane_custom\.ini; give the page a name of its own, such as Talvane\.html$'
  [ -e "$work/no-custom/Talvane_custom.ini" ] && fail "--html $page: a page was written as Talvane_custom.ini"
  rm -f "$work/no-custom/Talvane_custom.ini"
done
run "$work/typos" --html page.html Talvane.ini
[ "$rc" -eq 1 ] || fail "page of its own: exit $rc, expected 1"
has 'Page written to page.html'
head -c 15 "$work/typos/page.html" | grep -qx '<!DOCTYPE html>' || fail "page of its own: no page written"
rm "$work/typos/page.html"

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

# A custom file that is there but can't be read (a folder of that name) is not said to be absent.
mkdir -p "$work/custom-folder/Talvane_custom.ini"
cp "$default_ini" "$work/custom-folder/Talvane.ini"
run "$work/custom-folder"
[ "$rc" -eq 1 ] || fail "custom folder: exit $rc, expected 1"
matches '^Warning: can.t read Talvane_custom\.ini .*its settings are not used$'
has "Talvane_custom.ini: can't be read, not used"

# No file at all.
run "$work/default" Missing.ini
[ "$rc" -eq 2 ] || fail "missing file: exit $rc, expected 2"
matches '^Can.t read Missing.ini: '

# Each case of warning_cases.txt: exactly its warnings, in order, and its exit code.
run_case() {
  local folder=$work/case
  rm -rf "$folder" && mkdir "$folder"
  { printf '[General]\r\nVersion = 4\r\n'; printf '%s\r\n' "${ini[@]}"; } > "$folder/Talvane.ini"
  [ "${#custom[@]}" -eq 0 ] || printf '%s\r\n' "${custom[@]}" > "$folder/Talvane_custom.ini"
  # shellcheck disable=SC2086
  run "$folder" $args Talvane.ini
  [ "$rc" -eq "$exit_code" ] || fail "case '$name': exit $rc, expected $exit_code"
  if [ "${#warns[@]}" -eq 0 ]; then
    has "No warnings."
  elif grep -qxF "No warnings." "$work/out.txt"; then
    fail "case '$name': \"No warnings.\" among its warnings"
  fi
  diff <(printf '%s\n' "${warns[@]}" | grep -v '^$') <(grep '^Warning:' "$work/out.txt") > "$work/case.diff" ||
    { fail "case '$name': the warnings differ (expected <, printed >)"; cat "$work/case.diff"; }
}
name= args= exit_code= ini=() custom=() warns=() count=0
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    'case: '*) name=${line#case: } ;;
    'ini: '*) ini+=("${line#ini: }") ;;
    'custom: '*) custom+=("${line#custom: }") ;;
    'args: '*) args=${line#args: } ;;
    'exit: '*) exit_code=${line#exit: } ;;
    'warn: '*) warns+=("${line#warn: }") ;;
    '')
      if [ -n "$name" ]; then run_case; count=$((count + 1)); fi
      name= args= exit_code= ini=() custom=() warns=() ;;
  esac
done < "$cases"
if [ -n "$name" ]; then run_case; count=$((count + 1)); fi
[ "$count" -gt 0 ] || fail "no case read from $cases"

# Started without a file from the plugins folder of a game, from another folder (as a mod manager
# or Explorer starts it): it checks the files beside itself, with the rules of the plugin there.
plugins=$work/Game/Data/SKSE/Plugins
mkdir -p "$plugins" "$work/elsewhere"
cp "$tool" "$plugins/"
cp "$work/typos/Talvane.ini" "$work/typos/Talvane_custom.ini" "$plugins/"
: > "$plugins/TalvaneAE.dll"
cp "$default_ini" "$work/elsewhere/Talvane.ini"  # not the one meant
run_at "$plugins/$tool_name" "$work/elsewhere"
[ "$rc" -eq 1 ] || fail "from the plugins folder: exit $rc, expected 1"
matches '^.*Data[/\]SKSE[/\]Plugins[/\]Talvane\.ini: version 4$'
matches '^.*Data[/\]SKSE[/\]Plugins[/\]Talvane_custom\.ini: read, its keys override$'
has 'Rules: those of TalvaneAE.dll (game runtime 1.6.629 and later), the plugin beside Talvane.ini'
has 'Warning: Talvane.ini line 4: unknown key iSmithng in [SkillCaps] (did you mean iSmithing?); it is not used'
matches '^Sneak +100 +250$'

if [ "$mode" = wine ]; then
  # Windows opens a console on a double-click, and a command prompt shows the output, only for a
  # program of the console subsystem (3); one built for the GUI subsystem (2) shows nothing there,
  # although Wine gives it the terminal all the same.
  pe=$(od -An -tu4 -j60 -N4 "$tool" | tr -d ' ')
  subsystem=$(od -An -tu2 -j$((pe + 24 + 68)) -N2 "$tool" | tr -d ' ')
  [ "$subsystem" = 3 ] || fail "$tool_name is of subsystem $subsystem, not the console subsystem (3)"

  # In a console of its own (Wine gives a program one on a terminal, here script's), it waits
  # for Enter: still running after its prompt, ended by the Enter key (a carriage return).
  # Wine draws its console on the terminal with control sequences between the characters, and
  # moves the cursor over blanks: the prompt is looked for without both.
  prompted() {
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console.out" 2>/dev/null | tr -d ' \r' | grep -q 'PressEntertoclosethiswindow'
  }
  mkfifo "$work/keys"
  (cd "$work/elsewhere" && exec timeout 120 script -qec "'$TALVANE_WINE_RUN' '$plugins/$tool_name'" /dev/null \
     < "$work/keys" > "$work/console.out" 2>&1) &
  console=$!
  exec 3> "$work/keys"
  for _ in $(seq 600); do
    prompted && break
    sleep 0.1
  done
  prompted || fail "own console: no prompt"
  sleep 1
  kill -0 "$console" 2>/dev/null || fail "own console: it ended without waiting for Enter"
  printf '\r' >&3
  exec 3>&-
  wait "$console"
  console_rc=$?
  [ "$console_rc" -eq 1 ] || fail "own console: exit $console_rc after Enter, expected 1"

  # In a pipe it doesn't wait, although its input stays open (a FIFO that this script holds).
  mkfifo "$work/held"
  exec 4<> "$work/held"
  (cd "$work/elsewhere" && timeout 60 "$TALVANE_WINE_RUN" "$plugins/$tool_name" < "$work/held" 2>&1 | cat > "$work/out"
   exit "${PIPESTATUS[0]}")
  pipe_rc=$?
  exec 4>&-
  tr -d '\r' < "$work/out" > "$work/out.txt"
  [ "$pipe_rc" -ne 124 ] || fail "in a pipe: it was still running after 60 s"
  grep -q 'Press Enter' "$work/out.txt" && fail "in a pipe: it asked for Enter"
  has 'Rules: those of TalvaneAE.dll (game runtime 1.6.629 and later), the plugin beside Talvane.ini'
fi

if [ "$failures" -ne 0 ]; then
  echo "--- last output"; cat "$work/out.txt"
  exit 1
fi
echo "ok: talvane-check ($mode)"
