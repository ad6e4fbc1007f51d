#!/usr/bin/env bash
# One case of Talvane.ini under Wine, with the real plugin in its simulated game:
#   run-config-case.sh CASE RUNTIME(15|16) GAME_EXE PLUGIN_DLL HOLD_FILE_EXE DEFAULT_INI
# Each case lays out a fresh game folder, prepares the plugin folder (files, rights, locks),
# plays a short scenario and checks the files left in the folder, the plugin's log and, through
# the game's JSON lines, the values in effect.
set -u
case_name=$1 rt=$2 exe=$3 dll=$4 holder=$5 default_ini=$6
: "${TALVANE_WINE_ROOT:?}" "${TALVANE_WINE_RUN:?}"

work=$(mktemp -d "${TMPDIR:-/tmp}/talvane-config.XXXXXX")
plugins="$work/Data/SKSE/Plugins"
cleanup() {
  chattr -i "$plugins" 2>/dev/null
  [ -f "$work/release" ] || touch "$work/release"
  wait
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$plugins"
cp "$exe" "$work/SkyrimSE.exe"
if [ "$rt" = 15 ]; then
  cp "$dll" "$plugins/Talvane.dll"
  log_file="$TALVANE_WINE_ROOT/home/My Games/Skyrim Special Edition/Talvane/Talvane.log"
else
  cp "$dll" "$plugins/TalvaneAE.dll"
  log_file="$TALVANE_WINE_ROOT/home/My Games/Skyrim Special Edition/SKSE/Talvane.log"
fi
ini="$plugins/Talvane.ini"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

crlf() { printf '%s\r\n' "$@"; }

# play [--limit KIB] ACTION...: runs the game (with the options in game_args) on these scenario
# actions; the game's JSON lines go to $work/json (line 0 the host's, then one per action), the
# plugin's log to $work/log.
game_args=()
play() {
  local limit=""
  if [ "$1" = --limit ]; then limit=$2; shift 2; fi
  printf '%s\n' "$@" > "$work/scenario.txt"
  rm -f "$log_file"
  if [ -n "$limit" ]; then
    (cd "$work" && ulimit -f "$limit" && exec "$TALVANE_WINE_RUN" ./SkyrimSE.exe "${game_args[@]}" scenario.txt) \
      > "$work/stdout" 2> "$work/stderr"
  else
    (cd "$work" && exec "$TALVANE_WINE_RUN" ./SkyrimSE.exe "${game_args[@]}" scenario.txt) > "$work/stdout" 2> "$work/stderr"
  fi
  rc=$?
  tr -d '\r' < "$work/stdout" | grep '^{' > "$work/json"
  if [ -f "$log_file" ]; then tr -d '\r' < "$log_file" > "$work/log"; else : > "$work/log"; fi
}

# expect N key=value...: checks JSON line N.
expect() {
  local n=$1 line kv key want got
  shift
  line=$(sed -n "$((n + 1))p" "$work/json")
  for kv in "$@"; do
    key=${kv%%=*} want=${kv#*=}
    got=$(grep -o "\"$key\":[^,}]*" <<< "$line" | head -1 | sed -e "s/^\"$key\"://" -e 's/^"\(.*\)"$/\1/')
    awk -v g="$got" -v w="$want" 'BEGIN { if (g == w) exit 0; if (g !~ /^-?[0-9.eE+-]+$/) exit 1;
      d = g - w; if (d < 0) d = -d; exit !(d <= 1e-4) }' || fail "line $n: $key is '$got', expected '$want'   [$line]"
  done
}
played_all() {  # played_all N: the game ran its N actions and ended normally
  [ "$rc" -eq 0 ] || fail "the game ended with $rc"
  [ "$(wc -l < "$work/json")" -eq $(($1 + 1)) ] || fail "expected $(($1 + 1)) JSON lines, got $(wc -l < "$work/json")"
}
log_has() { grep -qE -- "$1" "$work/log" || fail "log lacks /$1/"; }
log_lacks() {
  grep -qE -- "$1" "$work/log"
  case $? in 0) fail "log holds /$1/" ;; 1) ;; *) fail "bad pattern /$1/" ;; esac
}
log_count() { [ "$(grep -cE -- "$2" "$work/log")" -eq "$1" ] || fail "log has $(grep -cE -- "$2" "$work/log") lines /$2/, expected $1"; }
same_file() { cmp -s "$1" "$2" || fail "$(basename "$2") differs from $3"; }
files_are() {  # files_are NAME...: exactly these files are in the plugin folder besides the DLL
  local got want
  got=$(cd "$plugins" && ls -A | grep -v '\.dll$' | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "plugin folder holds: $got; expected: $want"
}
# hold MODE: another program holds Talvane.ini open (hold_file's modes) until release.
hold() {
  cp "$holder" "$work/hold_file.exe"
  (cd "$work" && exec "$TALVANE_WINE_RUN" ./hold_file.exe 'Data\SKSE\Plugins\Talvane.ini' ready release "$1") \
    > "$work/holder.out" 2>&1 &
  for _ in $(seq 200); do [ -f "$work/ready" ] && break; sleep 0.05; done
  [ -f "$work/ready" ] || fail "the file holder did not start: $(cat "$work/holder.out")"
}
release() {
  touch "$work/release"
  wait
}
# The save failure line, in each plugin's own words around it, and the line after it that names
# the file and the reason in words.
save_failed() {
  log_has "^Can't save config file ret:-3 errno:$1\$"
  grep -A1 "^Can't save config file" "$work/log" | tail -1 | grep -qE "^Can't [a-z ]+ [A-Z]:.*: [^ ].*\$" ||
    fail "no line naming the file and why after the save failure"
  if [ "$rt" = 15 ]; then log_has '^Finish updating ini file\.\.\.$'; else log_lacks '^Config file updated\.$'; fi
}
# A grant at base 149 shows the cap in effect: above 149 the experience is credited, otherwise
# the grant is skipped.
cap_check=("set-skill Smithing 149 0 1000" "grant Smithing 10")

old_text() { crlf '[General]' 'Version = 3' '[SkillCaps]' 'iSmithing = 150'; }

# A scenario built step by step, each step named for its checks: step NAME ACTION (NAME - for
# none), then play_steps, then check NAME key=value...
steps=()
declare -A at
step() { local name=$1; shift; steps+=("$*"); [ "$name" = - ] || at[$name]=${#steps[@]}; }
play_steps() { play "${steps[@]}"; played_all "${#steps[@]}"; }
check() { local name=$1; shift; expect "${at[$name]}" "$@"; }
# A grant of 10 at base BASE (threshold 1000): credited below the cap, skipped at or above it.
grant_at() { step - "set-skill $2 $3 0 1000"; step "$1" "grant $2 10"; }
# The formula cap as each game reads it: the current value (1.5.97), the effective level (1.6).
formula_at() {
  step - "set-skill $2 $3"
  if [ "$rt" = 15 ]; then step "$1" "current $2"; else step "$1" "effective $2"; fi
}
reload_lines() {  # reload_lines N M: N reloads for a saved game, M for a new game
  log_count "$1" '^Reading the settings again: a saved game is about to load$'
  log_count "$2" '^Reading the settings again: a new game starts$'
}
not_reloaded() {  # not_reloaded N FILE: N lines saying that FILE couldn't be read
  log_count "$1" "^Settings not reloaded: can't read .*\\$2 \(errno:13\): another program has it open for writing or locked, or it may not be read; the settings in use stay as they are\$"
}
outdated_file() { old_text > "$ini"; cp "$ini" "$work/old.ini"; }
# After a save that failed: the old file as it was, these files in the folder, and the values
# read in effect in Talvane; TalvaneAE installs no patch (the game's own cap).
failed_save_left() {
  played_all 2
  save_failed 13
  same_file "$work/old.ini" "$ini" "the player's old file"
  files_are "$@"
  if [ "$rt" = 15 ]; then expect 2 progress=10; else expect 2 progress=0; fi
}

case $case_name in
killed_rewrite)
  # The rewrite dies when the file grows past 4 KiB (the new file is over 9 KiB): the process is
  # killed in the middle of writing it.
  outdated_file
  play --limit 4 "${cap_check[@]}"
  [ "$rc" -ne 0 ] || fail "the game was not stopped by the file-size limit"
  same_file "$work/old.ini" "$ini" "the player's old file"
  [ -f "$ini.tmp" ] && [ "$(stat -c %s "$ini.tmp")" -lt "$(stat -c %s "$default_ini")" ] ||
    fail "no cut-off temporary file: the rewrite was not killed midway"
  echo "killed: exit code $rc, $(stat -c %s "$ini.tmp" 2>/dev/null) of $(stat -c %s "$default_ini") bytes written"
  # The next start works from the old file, and the leftover is replaced.
  play "${cap_check[@]}"
  played_all 2
  expect 2 base=149 progress=10
  log_has '^Old config file kept as .*Talvane\.ini\.bak$'
  same_file "$work/old.ini" "$ini.bak" "the player's old file"
  grep -q '^iSmithing = 150' "$ini" || fail "the rewritten file lost iSmithing = 150"
  files_are Talvane.ini Talvane.ini.bak
  ;;
damaged_empty | damaged_zeros)
  crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 150' > "$ini.bak"
  cp "$ini.bak" "$work/backup.ini"
  if [ "$case_name" = damaged_empty ]; then : > "$ini"; else head -c 4096 /dev/zero > "$ini"; fi
  cp "$ini" "$work/damaged.ini"
  play "${cap_check[@]}"
  played_all 2
  same_file "$work/backup.ini" "$ini.bak" "the player's backup"
  same_file "$default_ini" "$ini" "the default file"
  if [ "$case_name" = damaged_empty ]; then
    files_are Talvane.ini Talvane.ini.bak
    log_lacks 'Old config file kept'
  else
    same_file "$work/damaged.ini" "$ini.1.bak" "the damaged file"
    files_are Talvane.ini Talvane.ini.bak Talvane.ini.1.bak
    log_has '^Old config file kept as .*Talvane\.ini\.1\.bak$'
    log_has '^Warning: Talvane\.ini holds a NUL byte in line 1: reading stopped there'
  fi
  expect 2 base=149 progress=0
  ;;
readonly_file)
  outdated_file
  chmod 444 "$ini"
  play "${cap_check[@]}"
  failed_save_left Talvane.ini Talvane.ini.bak
  log_has '^Can.t replace [A-Z]:.*\\Talvane\.ini: the file is marked read-only$'
  ;;
tmp_folder | tmp_readonly)
  # What an earlier tool or a crash can leave where the rewrite writes its new file first.
  outdated_file
  if [ "$case_name" = tmp_folder ]; then
    mkdir "$ini.tmp"
    touch "$ini.tmp/inside"
    reason='a folder has that name'
  else
    printf 'left by another tool' > "$ini.tmp"
    chmod 444 "$ini.tmp"
    reason='the file is marked read-only'
  fi
  # The obstacle's own entry (-d): a folder's listing would hold "..", the plugin folder, whose
  # time changes with every file the rewrite writes there.
  ls -lad --time-style=+%s "$ini.tmp" > "$work/obstacle.before"
  play "${cap_check[@]}"
  played_all 2
  at='[A-Z]:.*\\'  # a drive and folders, up to the file name
  log_has "^Can.t create ${at}Talvane\\.ini\\.tmp: $reason; it is left alone, and ${at}Talvane\\.ini\\.1\\.tmp is used instead\$"
  log_lacks "^Can.t save config file"
  if [ "$rt" = 16 ]; then log_has '^Config file updated\.$'; fi
  log_has '^Init complete$'
  sed '0,/^iSmithing = 100\r$/s//iSmithing = 150\r/' "$default_ini" > "$work/expected.ini"
  same_file "$work/expected.ini" "$ini" "the default file with iSmithing = 150"
  same_file "$work/old.ini" "$ini.bak" "the old file"
  ls -lad --time-style=+%s "$ini.tmp" > "$work/obstacle.after"
  same_file "$work/obstacle.before" "$work/obstacle.after" "the obstacle as it was"
  if [ "$case_name" = tmp_folder ]; then
    [ "$(ls -A "$ini.tmp")" = inside ] || fail "the folder's content changed"
  else
    [ "$(cat "$ini.tmp")" = 'left by another tool' ] || fail "the read-only file's content changed"
  fi
  files_are Talvane.ini Talvane.ini.bak Talvane.ini.tmp
  expect 2 base=149 progress=10   # the patches are live, with the file's cap of 150
  ;;
warning_cap)
  # 1,000 lines that aren't settings: the log shows 100 of their warnings and counts the rest.
  { crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 150'
    for i in $(seq 1000); do printf 'garbage %d\r\n' "$i"; done; } > "$ini"
  play "${cap_check[@]}"
  played_all 2
  log_count 100 '^Warning: Talvane\.ini line [0-9]+: "garbage [0-9]+" is not a setting'
  log_count 100 '^Warning:'
  log_has '^Warning: Talvane\.ini line 104: "garbage 100" is not a setting \(key = value\) and is ignored$'
  log_lacks 'garbage 101"'
  log_has '^900 more warnings about Talvane\.ini are not logged; talvane-check lists them all$'
  expect 2 base=149 progress=10
  ;;
readonly_folder)
  outdated_file
  # Root writes into a folder whatever its mode says: for root the folder is made immutable.
  if [ "$(id -u)" -ne 0 ]; then
    chmod a-w "$plugins"
  else
    chattr +i "$plugins" || { echo "SKIP: can't make a folder read-only here"; exit 77; }
  fi
  play "${cap_check[@]}"
  if [ "$(id -u)" -ne 0 ]; then chmod u+w "$plugins"; else chattr -i "$plugins"; fi
  log_has "^Can't back up config file to .*Talvane\.ini\.bak \(errno:13\): the old file is left unchanged$"
  failed_save_left Talvane.ini
  ;;
write_lock)
  outdated_file
  hold write-share-read
  play "${cap_check[@]}"
  release
  failed_save_left Talvane.ini Talvane.ini.bak
  ;;
lock_noshare_read | lock_noshare_replace)
  # Held by a program that lets nobody else open it: the file can't even be read, whether it is
  # current or would be rewritten. Nothing is written; Talvane runs on the defaults.
  if [ "$case_name" = lock_noshare_read ]; then
    crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 150' > "$ini"; cp "$ini" "$work/old.ini"
  else
    outdated_file
  fi
  hold no-share
  play "${cap_check[@]}"
  release
  played_all 2
  log_has "^Can't load config file ret:-3 errno:13\$"
  log_count 1 "^Can't (load|save) config file"
  log_lacks '^INI version'
  same_file "$work/old.ini" "$ini" "the player's file"
  files_are Talvane.ini
  expect 2 progress=0
  ;;
lock_readshare_read | lock_readshare_replace)
  # Held by a program that reads it and lets others read it too: a current file is read as usual;
  # one to be rewritten is backed up, but can't be replaced.
  if [ "$case_name" = lock_readshare_read ]; then
    crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 150' > "$ini"; cp "$ini" "$work/old.ini"
  else
    outdated_file
  fi
  hold read-share-read
  play "${cap_check[@]}"
  release
  if [ "$case_name" = lock_readshare_read ]; then
    played_all 2
    log_count 0 "^Can't (load|save) config file"
    log_has '^INI version: 4$'
    same_file "$work/old.ini" "$ini" "the player's file"
    files_are Talvane.ini
    expect 2 progress=10
  else
    failed_save_left Talvane.ini Talvane.ini.bak
    log_count 1 "^Can't (load|save) config file"
    same_file "$work/old.ini" "$ini.bak" "the player's file"
  fi
  ;;
unreadable_folder)
  # A folder where the file should be: it exists, but can't be read.
  mkdir "$ini"
  play "${cap_check[@]}"
  played_all 2
  log_has "^Can't load config file ret:-3 errno:13$"
  log_has '^Can.t read [A-Z]:.*\\Talvane\.ini: a folder has that name$'
  log_lacks '^INI version'
  log_lacks 'outdated'
  [ -d "$ini" ] || fail "the folder is gone"
  files_are Talvane.ini
  if [ "$rt" = 15 ]; then log_has '^Init complete$'; else log_lacks '^Init complete$'; fi
  expect 2 progress=0
  ;;
values)
  crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = "150"' 'iBlock = 150 ; my cap' 'iSneek = 150' \
    '[SkillExpGainMults]' 'fAlchemy = nan' 'fSneak = inf' 'fBlock = 2 ; double' > "$ini"
  cp "$ini" "$work/old.ini"
  play "set-skill Smithing 100 0 1000" "grant Smithing 10" "set-skill Block 100 0 1000" "grant Block 10" \
    "set-skill Alchemy 15 0 1000" "grant Alchemy 10" "set-skill Sneak 15 0 1000" "grant Sneak 10" \
    "set-skill Block 15 0 1000" "grant Block 10" "set-skill Sneak 100 0 1000" "grant Sneak 10"
  played_all 12
  expect 2 base=100 progress=0    # "150" quoted: the default cap 100
  expect 4 base=100 progress=0    # "150 ; my cap": the default cap 100
  expect 6 base=15 progress=10    # nan: the multiplier 1
  expect 8 base=15 progress=10    # inf: the multiplier 1
  expect 10 base=15 progress=20   # "2 ; double": its leading number 2
  expect 12 base=100 progress=0   # iSneek is not iSneak: the default cap 100
  log_has '^Warning: Talvane\.ini line 4: \[SkillCaps\] iSmithing = "150" is not a whole number: write it without the quotes; 100 \(the default\) is used$'
  log_has '^Warning: Talvane\.ini line 5: \[SkillCaps\] iBlock = "150 ; my cap" has a comment after its value; put comments on a line of their own\. After a value a comment counts as part of it: a whole number then takes its default, a decimal number or true/false keeps the value before the comment\. Here 100 \(the default\) is used$'
  log_has '^Warning: Talvane\.ini line 6: unknown key iSneek in \[SkillCaps\] \(did you mean iSneak\?\); it is not used$'
  log_has '^Warning: Talvane\.ini line 8: \[SkillExpGainMults\] fAlchemy = nan is not a finite number: 1 \(the default\) is used$'
  log_has '^Warning: Talvane\.ini line 9: \[SkillExpGainMults\] fSneak = inf is not a finite number: 1 \(the default\) is used$'
  log_has '^Warning: Talvane\.ini line 10: \[SkillExpGainMults\] fBlock = "2 ; double" has a comment after its value; put comments on a line of their own\. After a value a comment counts as part of it: a whole number then takes its default, a decimal number or true/false keeps the value before the comment\. Here 2 is used$'
  log_count 6 '^Warning:'
  # The warnings come after the loading lines, and the file is current: left as it is.
  [ "$(grep -n '^INI version: 4$' "$work/log" | cut -d: -f1)" -lt "$(grep -n -m1 '^Warning:' "$work/log" | cut -d: -f1)" ] ||
    fail "a warning comes before the loading lines"
  same_file "$work/old.ini" "$ini" "the player's file"
  ;;
utf16)
  # Notepad's "Unicode": UTF-16, little-endian, with its byte-order mark.
  crlf '[General]' 'Version = 4' '[SkillCaps]' 'iBlock = 150' | iconv -f UTF-8 -t UTF-16LE |
    { printf '\xFF\xFE'; cat; } > "$ini"
  cp "$ini" "$work/old.ini"
  play "set-skill Block 120 0 1000" "grant Block 10"
  played_all 2
  expect 2 base=120 progress=10
  log_has '^INI version: 4$'
  log_has '^Warning: Talvane\.ini is saved as UTF-16 \("Unicode"\); it was read as converted to UTF-8, but save it as ANSI or UTF-8$'
  same_file "$work/old.ini" "$ini" "the player's file"
  ;;
ansi_ja)
  # Notepad's "ANSI" on a Japanese Windows: code page 932, whose 表 is 95 5C, a backslash for its
  # second byte. The warning that quotes the player's line spells it in the log's UTF-8.
  export LOCPATH="$TALVANE_WINE_ROOT/locales"
  "$(dirname "$0")/../scripts/build-locale.sh" "$LOCPATH" ja_JP || exit 1
  export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
  crlf '[General]' 'Version = 4' '; 鍛冶とブロックの上限' '[SkillCaps]' 'iSmithing = 150' 'iBlock = 120 ; ブロック表' |
    iconv -f UTF-8 -t CP932 > "$ini"
  cp "$ini" "$work/old.ini"
  play "${cap_check[@]}"
  played_all 2
  expect 2 base=149 progress=10
  log_has '^INI version: 4$'
  log_has '^Warning: Talvane\.ini line 6: \[SkillCaps\] iBlock = "120 ; ブロック表" has a comment after its value; '
  iconv -f UTF-8 -t UTF-8 "$work/log" >/dev/null 2>&1 || fail "the log is not UTF-8"
  same_file "$work/old.ini" "$ini" "the player's file"
  files_are Talvane.ini
  ;;
custom)
  crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 150' '[HealthAtLevelUp]' '1 = 10' '10 = 20' > "$ini"
  crlf '[SkillCaps]' 'iSmithing = 200' 'iBlock = 120' '[HealthAtLevelUp]' '10 = 30' > "$plugins/Talvane_custom.ini"
  cp "$ini" "$work/main.ini"
  cp "$plugins/Talvane_custom.ini" "$work/custom.ini"
  play "set-skill Smithing 199 0 1000" "grant Smithing 10" "set-skill Block 119 0 1000" "grant Block 10" \
    "set-skill Block 120 0 1000" "grant Block 10" "set-level 9" "level-up health" "set-level 2" "level-up health"
  played_all 10
  expect 2 base=199 progress=10   # cap 200 from the custom file
  expect 4 base=119 progress=10   # cap 120 from the custom file ...
  expect 6 base=120 progress=0    # ... reached
  expect 8 level=10 iAVDhmsLevelUp=30
  expect 10 level=3 iAVDhmsLevelUp=10
  log_has '^Custom settings read from .*Talvane_custom\.ini$'
  log_count 0 '^Warning:'
  same_file "$work/main.ini" "$ini" "Talvane.ini"
  same_file "$work/custom.ini" "$plugins/Talvane_custom.ini" "Talvane_custom.ini"
  files_are Talvane.ini Talvane_custom.ini
  ;;
outdated_bytes)
  # No file: the default file, byte for byte. An outdated one: its values in today's layout.
  play "${cap_check[@]}"
  played_all 2
  same_file "$default_ini" "$ini" "the default file"
  outdated_file
  play "${cap_check[@]}"
  played_all 2
  sed '0,/^iSmithing = 100\r$/s//iSmithing = 150\r/' "$default_ini" > "$work/expected.ini"
  same_file "$work/expected.ini" "$ini" "the default file with iSmithing = 150"
  same_file "$work/old.ini" "$ini.bak" "the old file"
  expect 2 progress=10
  log_count 0 '^Warning:'
  ;;
reload_tune)
  # Every kind of value changed while the game runs, in Talvane_custom.ini and in Talvane.ini,
  # seen through the game's own actions after a saved game loads or a new game starts.
  crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 150' '[SkillExpGainMults]' 'fAlchemy = 2' > "$ini"
  crlf '[SkillCaps]' 'iSmithing = 140' '[SkillFormulaCaps]' 'iAlchemy = 110' '[SkillExpGainMults]' 'fAlchemy = 3' \
    '[SkillExpGainMults\CharacterLevel\Alchemy]' '5 = 2' '[HealthAtLevelUp]' '1 = 25' \
    '[LegendarySkill]' 'iSkillLevelEnableLegendary = 120' > "$work/custom1.ini"
  crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 160' 'iBlock = 120' '[SkillFormulaCaps]' 'iBlock = 90' \
    '[SkillExpGainMults]' 'fAlchemy = 2' 'fBlock = 2' '[SkillExpGainMults\BaseSkillLevel\Block]' '1 = 1' '100 = 1.5' \
    '[MagickaAtLevelUp]' '1 = 30' '[LegendarySkill]' 'bHideLegendaryButton = false' > "$work/main2.ini"
  crlf '[SkillCaps]' 'iSmithing = 110' > "$work/custom2.ini"
  # The host calls the plugin twice: still one listener, one reload per message.
  game_args=(--load-twice)
  step - "set-level 5"
  # As start-up read them.
  grant_at smith0 Smithing 149
  grant_at alch0 Alchemy 15
  formula_at fcap0 Alchemy 120
  step health0 "level-up health"
  if [ "$rt" = 15 ]; then
    step - "set-skill Smithing 100"; step leg0 "legendary-check Smithing"
    step - "set-skill Smithing 130"; step button0 "legendary-button Smithing"
  fi
  # A new Talvane_custom.ini: nothing changes while playing on, everything once a save loads.
  step - "replace-file Talvane_custom.ini custom1.ini"
  grant_at smith1a Smithing 149
  step load1 "load-game Quicksave"
  grant_at smith1 Smithing 145
  grant_at alch1 Alchemy 15
  formula_at fcap1 Alchemy 120
  step health1 "level-up health"
  [ "$rt" = 15 ] && { step - "set-skill Smithing 100"; step leg1 "legendary-check Smithing"; }
  # A new Talvane.ini under the same custom file: its keys the custom file lacks take effect.
  step - "replace-file Talvane.ini main2.ini"
  step - "load-game Autosave1"
  grant_at smith2 Smithing 145
  grant_at block2 Block 119
  formula_at fcap2 Block 119
  step magicka2 "level-up magicka"
  [ "$rt" = 15 ] && { step - "set-skill Smithing 130"; step button2 "legendary-button Smithing"; }
  # The custom file deleted: back to Talvane.ini's values.
  step - "delete-file Talvane_custom.ini"
  step - "load-game Save2"
  grant_at smith3 Smithing 155
  grant_at alch3 Alchemy 15
  formula_at fcap3 Alchemy 120
  step health3 "level-up health"
  [ "$rt" = 15 ] && { step - "set-skill Smithing 100"; step leg3 "legendary-check Smithing"; }
  # A change, then a new game.
  step - "replace-file Talvane_custom.ini custom2.ini"
  step new4 "new-game"
  grant_at smith4 Smithing 115
  play_steps
  expect 0 listeners=1
  check smith0 progress=10; check alch0 progress=20; check fcap0 value=100; check health0 iAVDhmsLevelUp=10
  check smith1a progress=10
  check load1 save=Quicksave listeners=1
  check smith1 progress=0; check alch1 progress=60; check fcap1 value=110; check health1 iAVDhmsLevelUp=25
  check smith2 progress=0; check block2 progress=30; check fcap2 value=90; check magicka2 iAVDhmsLevelUp=30
  check smith3 progress=10; check alch3 progress=20; check fcap3 value=100; check health3 iAVDhmsLevelUp=10
  check new4 listeners=1; check smith4 progress=0
  if [ "$rt" = 15 ]; then
    check leg0 value=true; check button0 value=false; check leg1 value=false; check button2 value=true
    check leg3 value=true
  fi
  log_count 1 '^Settings are read again when a saved game loads or a new game starts$'
  reload_lines 3 1
  log_has '^Settings reloaded from .*\Talvane\.ini and .*\Talvane_custom\.ini: [0-9]+ values changed$'
  log_count 4 '^Settings reloaded from '
  if [ "$rt" = 16 ]; then
    # TalvaneAE.dll has no legendary rules: each reload that reads such a setting says so.
    legendary='^Warning: Talvane(_custom)?\.ini line [0-9]+: \[LegendarySkill\] [A-Za-z]+ = [a-z0-9]+ has no effect on game runtime 1\.6: TalvaneAE\.dll leaves legendary skills as the game has them$'
    log_has '^Warning: Talvane_custom\.ini line 12: \[LegendarySkill\] iSkillLevelEnableLegendary = 120 has no effect'
    log_has '^Warning: Talvane\.ini line 17: \[LegendarySkill\] bHideLegendaryButton = false has no effect'
    log_count "$(grep -c '^Warning:' "$work/log")" "$legendary"
  else
    log_count 0 '^Warning:'
  fi
  log_lacks 'Trying to create|Updating|outdated|kept as'
  same_file "$work/main2.ini" "$ini" "the replaced Talvane.ini"
  same_file "$work/custom2.ini" "$plugins/Talvane_custom.ini" "the replaced Talvane_custom.ini"
  files_are Talvane.ini Talvane_custom.ini
  ;;
reload_bad_files)
  # Files that can't be read at that moment: the settings in use stay, the log says why.
  crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 150' > "$ini"
  cp "$ini" "$work/main.ini"
  crlf '[SkillCaps]' 'iSmithing = 140' > "$work/c140.ini"
  crlf '[SkillCaps]' 'iSmithing = 160' > "$work/c160.ini"
  crlf '[SkillCaps]' 'iSmithing = 170' '[SkillFormulaCaps]' 'iSmithing = 170' > "$work/c170.ini"
  step - "replace-file Talvane_custom.ini c140.ini"
  step - "load-game"
  grant_at applied Smithing 145
  step - "lock-file Talvane.ini"
  step - "replace-file Talvane_custom.ini c160.ini"
  step - "load-game"
  step - "unlock-file Talvane.ini"
  grant_at locked Smithing 145
  step - "half-write Talvane_custom.ini c170.ini"
  step - "load-game"
  grant_at half Smithing 145
  step - "finish-write Talvane_custom.ini"
  step - "load-game"
  grant_at finished Smithing 165
  step - "delete-file Talvane_custom.ini"
  step - "make-folder Talvane_custom.ini"
  step - "load-game"
  grant_at folder Smithing 165
  play_steps
  check applied progress=0
  check locked progress=0      # 140 still: not 160
  check half progress=0        # 140 still: not half a file
  check finished progress=10   # 170
  check folder progress=10     # 170 still: not Talvane.ini's 150
  reload_lines 5 0
  not_reloaded 1 'Talvane\.ini'
  not_reloaded 1 'Talvane_custom\.ini'
  log_count 1 "^Settings not reloaded: can't read .*\\Talvane_custom\.ini \(errno:13\): a folder has that name; the settings in use stay as they are\$"
  log_count 2 '^Settings reloaded from '
  same_file "$work/main.ini" "$ini" "Talvane.ini"
  [ -d "$plugins/Talvane_custom.ini" ] || fail "the folder is gone"
  ;;
reload_outdated)
  # An outdated Talvane.ini at a reload: its values, and nothing written; a missing one: the
  # defaults under the custom file, and still nothing written.
  crlf '[General]' 'Version = 4' > "$ini"
  old_text > "$work/old.ini"
  step - "replace-file Talvane.ini old.ini"
  step - "load-game"
  grant_at outdated Smithing 145
  play_steps
  check outdated progress=10
  log_has '^.*\Talvane\.ini is outdated \(version 3\): it is rewritten at the next start, nothing is written now$'
  log_has '^Settings reloaded from .*\Talvane\.ini: 1 value changed$'
  same_file "$work/old.ini" "$ini" "the outdated file"
  files_are Talvane.ini
  crlf '[General]' 'Version = 4' > "$ini"
  crlf '[SkillCaps]' 'iBlock = 120' > "$work/custom.ini"
  steps=()
  step - "delete-file Talvane.ini"
  step - "replace-file Talvane_custom.ini custom.ini"
  step - "load-game"
  grant_at missing Block 115
  step - "delete-file Talvane_custom.ini"
  step - "load-game"
  grant_at neither Block 115
  play_steps
  check missing progress=10
  check neither progress=10
  log_has '^.*\Talvane\.ini is missing: its values are the defaults until it is written at the next start$'
  log_has '^Settings reloaded from .*\Talvane_custom\.ini over the defaults: 1 value changed$'
  log_has '^Settings not reloaded: neither .*\Talvane\.ini nor .*\Talvane_custom\.ini is there; the settings in use stay as they are$'
  [ -z "$(ls -A "$plugins" | grep -v '\.dll$')" ] || fail "files were written: $(ls -A "$plugins")"
  ;;
reload_no_messaging)
  # A host without messaging: one line, the game as before, and no reload on a saved game.
  crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 150' > "$ini"
  crlf '[SkillCaps]' 'iSmithing = 140' > "$work/c140.ini"
  for host in --no-messaging --no-query-interface; do
    game_args=("$host") steps=()
    rm -f "$plugins/Talvane_custom.ini"
    step - "replace-file Talvane_custom.ini c140.ini"
    step load "load-game"
    grant_at kept Smithing 145
    [ "$rt" = 15 ] && { step - "call-export LoadINIConfig"; grant_at exported Smithing 145; }
    play_steps
    expect 0 listeners=0
    check load listeners=0
    check kept progress=10
    [ "$rt" = 15 ] && check exported progress=0   # LoadINIConfig reloads all the same
    log_count 1 '^The script extender offers no messaging: the settings are read at start-up only$'
    log_has '^Init complete$'
    reload_lines 0 0
  done
  ;;
reload_failed_startup)
  # A plugin whose start-up fails registers no listener: the host's messages reach nothing of it,
  # and the game plays on.
  crlf '[General]' 'Version = 4' '[SkillCaps]' 'iSmithing = 150' > "$ini"
  game_args=(--break-item ImprovePlayerSkillPoints)
  step load "load-game"
  step new "new-game"
  step export "call-export LoadINIConfig"
  grant_at plays Smithing 50
  play_steps
  expect 0 listeners=0
  [ "$rt" = 16 ] && expect 0 unloaded=true
  check load listeners=0; check new listeners=0
  if [ "$rt" = 15 ]; then check export found=true; else check export found=false; fi
  check plays base=50 progress=10
  log_lacks '^Init complete$'
  log_lacks 'Settings are read again|Reading the settings again|Settings (reloaded|unchanged|not reloaded)'
  ;;
*)
  echo "unknown case $case_name"; exit 2 ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "--- game output"; cat "$work/stdout" "$work/stderr"
  echo "--- plugin log"; cat "$work/log"
  echo "--- plugin folder"; ls -la "$plugins"
  exit 1
fi
echo "ok: $case_name (runtime $rt)"
