#!/usr/bin/env bash
# The real plugin in its simulated game under Wine, with a Windows user name and a game folder
# that the Windows ANSI code page can't spell:
#   run-folder-case.sh ROW RUNTIME(15|16) GAME_EXE PLUGIN_DLL ROOT CHECKER_EXE
# ROW is "CODE_PAGE|LOCALE|USER|GAME_FOLDER". The Wine process runs in LOCALE.UTF-8, which sets
# the ANSI code page (en_US 1252, ru_RU 1251, ja_JP 932); the locale is built with localedef
# into ROOT/locales (no system locale is needed or changed). Wine names the user's profile
# folder after USER when it creates the prefix, so each row has a prefix of its own,
# ROOT/<code page>/prefix, whose Documents folder is linked to ROOT/<code page>/home.
#
# Two starts of the game at C:\Games\GAME_FOLDER: the first with an outdated Talvane.ini and a
# Talvane_custom.ini, the second with the file the first one wrote. Both must read the player's
# settings, apply the custom file and patch the game; the first rewrites Talvane.ini and keeps
# the old one as Talvane.ini.bak; in the second a new custom file is read again when a saved game
# loads. The log is in the user's real documents folder, its paths in UTF-8; no folder appears
# anywhere else. A third start has another plugin, named in three scripts, patch a site first.
# Then talvane-check in the plugins folder: double-clicked, and given a page path from cmd.exe.
set -u
row=$1 rt=$2 exe=$3 dll=$4 root=$5 checker=$6
IFS='|' read -r code_page locale user game_name <<< "$row"
: "${TALVANE_WINE_RUN:?}"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the locale ----------------------------------------------------------------------------------
export LOCPATH="$root/locales"
"$(dirname "$0")/../scripts/build-locale.sh" "$LOCPATH" "$locale" || exit 1

# --- the prefix of this user ---------------------------------------------------------------------
wine_root="$root/cp$code_page"
export TALVANE_WINE_ROOT="$wine_root" WINEPREFIX="$wine_root/prefix" HOME="$wine_root/home"
export USER="$user" LOGNAME="$user" LANG="$locale.UTF-8" LC_ALL="$locale.UTF-8"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$HOME"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
profile="$WINEPREFIX/drive_c/users/$user"
[ -d "$profile" ] || { echo "FAIL: the prefix has no profile folder users/$user"; ls "$WINEPREFIX/drive_c/users"; exit 1; }
[ "$(readlink -f "$profile/Documents")" = "$(readlink -f "$HOME")" ] ||
  { echo "FAIL: users/$user/Documents is not linked to $HOME"; exit 1; }
wineserver -p </dev/null >/dev/null 2>&1 || true
# Wine takes the ANSI code page from the process's locale, and records it here.
acp=$("$TALVANE_WINE_RUN" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
  tr -d '\r' | awk '$1 == "ACP" { print $3 }')
[ "$acp" = "$code_page" ] || { echo "FAIL: Wine runs with the ANSI code page '$acp' in $locale.UTF-8, not $code_page"; exit 1; }

game="$WINEPREFIX/drive_c/Games/$game_name"
work=$(mktemp -d "${TMPDIR:-/tmp}/talvane-folders.XXXXXX")
trap 'rm -rf "$work" "$game"; wineserver -k 2>/dev/null' EXIT
# What an earlier run (of a faulty build) may have left: the game, the log's folders, and other
# profiles beside the user's.
rm -rf "$WINEPREFIX/drive_c/Games" "$HOME/My Games"
find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public ! -name "$user" -exec rm -rf {} +
plugins="$game/Data/SKSE/Plugins"
mkdir -p "$plugins"
cp "$exe" "$game/SkyrimSE.exe"
win_plugins="C:\\Games\\$game_name\\Data\\SKSE\\Plugins"
if [ "$rt" = 15 ]; then
  cp "$dll" "$plugins/Talvane.dll"
  log_rel="My Games/Skyrim Special Edition/Talvane/Talvane.log"
else
  cp "$dll" "$plugins/TalvaneAE.dll"
  log_rel="My Games/Skyrim Special Edition/SKSE/Talvane.log"
fi
ini="$plugins/Talvane.ini"

crlf() { printf '%s\r\n' "$@"; }
crlf '[General]' 'Version = 3' '[SkillCaps]' 'iSmithing = 150' > "$ini"
crlf '[SkillCaps]' 'iBlock = 50' > "$plugins/Talvane_custom.ini"
cp "$ini" "$work/old.ini"
cp "$plugins/Talvane_custom.ini" "$work/custom.ini"
# A grant at base 149 is credited only under Talvane.ini's cap of 150; one at base 50 is skipped
# only under the custom file's cap of 50. The game's own cap is 100 either way.
scenario=("set-skill Smithing 149 0 1000" "grant Smithing 10" "set-skill Block 50 0 1000" "grant Block 10")

# Every folder and file of the drive (but Windows' own) and of the documents folder.
listing() {
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -print) | sed 's|^|C:|'
  (cd "$HOME" && find . -print) | sed 's|^|Documents:|'
}

sim_opts=()
play() {  # play ACTION...: the game (with the options in sim_opts), on these actions
  printf '%s\n' "$@" > "$game/scenario.txt"
  rm -f "$HOME/$log_rel"
  listing | sort > "$work/before"
  (cd "$game" && "$TALVANE_WINE_RUN" ./SkyrimSE.exe "${sim_opts[@]+"${sim_opts[@]}"}" scenario.txt) > "$work/stdout" 2> "$work/stderr"
  rc=$?
  listing | sort > "$work/after"
  tr -d '\r' < "$work/stdout" | grep '^{' > "$work/json"
  if [ -f "$HOME/$log_rel" ]; then tr -d '\r' < "$HOME/$log_rel" > "$work/log"; else : > "$work/log"; fi
}

json_value() {  # json_value N KEY: KEY of JSON line N (0: the host's line)
  sed -n "$(($1 + 1))p" "$work/json" | grep -o "\"$2\":[^,}]*" | head -1 | sed "s/^\"$2\"://"
}
log_line() { grep -qxF -- "$1" "$work/log" || fail "log lacks the line: $1"; }
log_lacks() {
  grep -qE -- "$1" "$work/log"
  case $? in 0) fail "log holds /$1/" ;; 1) ;; *) fail "bad pattern /$1/" ;; esac
}

# What every start must show: the game played, the player's values (Talvane.ini's cap, the custom
# file's cap) in effect through the patches, the log where the player's Documents folder really
# is, in UTF-8, and no folder or file beyond the ones listed.
check_start() {
  local new
  [ "$rc" -eq 0 ] || fail "the game ended with $rc"
  [ "$(json_value 0 loaded)" = true ] || fail "the host did not load the plugin: $(sed -n 1p "$work/json")"
  [ "$(json_value 2 progress)" = 10 ] || fail "Talvane.ini's iSmithing = 150 is not in effect: $(sed -n 3p "$work/json")"
  [ "$(json_value 4 progress)" = 0 ] || fail "Talvane_custom.ini's iBlock = 50 is not in effect: $(sed -n 5p "$work/json")"
  [ -s "$work/log" ] || fail "no log at Documents/$log_rel"
  iconv -f UTF-8 -t UTF-8 "$work/log" >/dev/null 2>&1 || fail "the log is not UTF-8"
  log_line "Custom settings read from $win_plugins\\Talvane_custom.ini"
  [ "$rt" = 15 ] || log_line "Config file path:$win_plugins\\Talvane.ini"
  log_line "Init complete"
  log_lacks "^(Can't|Warning:|Config file does not exist)"
  new=$(comm -13 "$work/before" "$work/after" | grep -vxF -f <(printf '%s\n' "$@") | tr '\n' ' ')
  [ -z "$new" ] || fail "new folders or files: $new"
}

# Start 1: the outdated file is read, rewritten in its folder and kept as Talvane.ini.bak; the
# log's folders are created in the Documents folder.
play "${scenario[@]}"
[ "$(wc -l < "$work/json")" -eq 5 ] || fail "expected 5 JSON lines, got $(wc -l < "$work/json")"
log_line "INI version: 3"
if [ "$rt" = 15 ]; then
  log_line "INI file is outdated, try to update INI file..."
  log_line "Finish updating ini file..."
else
  log_line "Config file is outdated. Updating."
  log_line "Config file updated."
fi
log_line "Old config file kept as $win_plugins\\Talvane.ini.bak"
check_start "Documents:./My Games" "Documents:./My Games/Skyrim Special Edition" \
  "Documents:./$(dirname "$log_rel")" "Documents:./$log_rel" \
  "C:./Games/$game_name/Data/SKSE/Plugins/Talvane.ini.bak"
cmp -s "$work/old.ini" "$ini.bak" || fail "Talvane.ini.bak is not the player's old file"
cmp -s "$work/custom.ini" "$plugins/Talvane_custom.ini" || fail "Talvane_custom.ini was changed"
grep -qx $'Version = 4\r' "$ini" || fail "Talvane.ini was not rewritten in the current layout"
grep -qx $'iSmithing = 150\r' "$ini" || fail "the rewritten Talvane.ini lost iSmithing = 150"
cp "$ini" "$work/rewritten.ini"
cp "$work/log" "$work/log1"

# Start 2: the file just written is current: read as it is, neither rewritten nor backed up. A
# custom file saved while the game runs raises the cap to 60 when a saved game loads.
crlf '[SkillCaps]' 'iBlock = 60' > "$game/custom2.ini"
play "${scenario[@]}" "replace-file Talvane_custom.ini custom2.ini" "load-game" "${scenario[@]:2}"
[ "$(wc -l < "$work/json")" -eq 9 ] || fail "expected 9 JSON lines, got $(wc -l < "$work/json")"
log_line "INI version: 4"
log_lacks "outdated|Old config file kept"
check_start "Documents:./$log_rel"
[ "$(json_value 8 progress)" = 10 ] || fail "the reloaded iBlock = 60 is not in effect: $(sed -n 9p "$work/json")"
log_line "Settings reloaded from $win_plugins\Talvane.ini and $win_plugins\Talvane_custom.ini: 1 value changed"
cmp -s "$work/rewritten.ini" "$ini" || fail "the current Talvane.ini was changed"

# Start 3: another plugin, its file named in letters of three scripts, patched a site first: the
# log names it.
other="Другой_插件_é.dll"
cp "$(dirname "$exe")/OtherPlugin.dll" "$game/$other"
sim_opts=(--foreign-patch ImproveAttributeWhenLevelUp+0 --other-plugin "$other")
play "${scenario[@]:0:2}"
[ "$rc" -eq 0 ] || fail "the game with $other ended with $rc"
[ "$(wc -l < "$work/json")" -eq 3 ] || fail "the game with $other: expected 3 JSON lines, got $(wc -l < "$work/json")"
grep -qE "^ImproveAttributeWhenLevelUp\+0x0 holds E9( [0-9A-F]{2})*, not [0-9A-F]{2}( [0-9A-F]{2})*, changed by $other: the plugin is inactive, the game runs unchanged\$" "$work/log" ||
  fail "the log does not name $other as the plugin that changed ImproveAttributeWhenLevelUp"

# talvane-check double-clicked in the plugins folder, in a console of its own (Wine gives it one
# on script's terminal) in the console's code page: the lines that name the files it read spell
# the folder as it is. Wine draws its console with control sequences, may move the cursor over
# blanks and wraps lines at 80 columns, so the comparison leaves out all three.
# Its window then waits for Enter, which comes once it asks.
cp "$checker" "$plugins/talvane-check.exe"
console_text() { sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console" 2>/dev/null | tr -d ' \r\n'; }
: > "$work/console"
{ for _ in $(seq 600); do console_text | grep -q 'PressEntertoclosethiswindow' && break; sleep 0.1; done
  # An Enter that reaches Wine's console before the program reads it can be lost (seen once, on a
  # loaded machine: the program waited until the timeout); one more each second does no harm, and
  # the first write after the program has ended stops the loop.
  for _ in $(seq 30); do printf '\r' 2>/dev/null || break; sleep 1; done; } |
  (cd "$plugins" && timeout 120 script -qec "'$TALVANE_WINE_RUN' ./talvane-check.exe" /dev/null) > "$work/console" 2>&1
console_rc=$?
[ "$console_rc" -eq 0 ] || fail "talvane-check in its console ended with $console_rc, not 0 after Enter"
console_text > "$work/console.txt"
for line in "$win_plugins\Talvane.ini: version 4" "$win_plugins\Talvane_custom.ini: read, its keys override"; do
  grep -qF -- "${line// /}" "$work/console.txt" || fail "talvane-check's console lacks the line: $line"
done
# From cmd.exe, with the page's path typed in the folder's letters; in a pipe, the output is UTF-8.
page="$win_plugins\Прогресс_进度.html"
(cd "$plugins" && "$TALVANE_WINE_RUN" cmd /c "talvane-check.exe --html $page $win_plugins\Talvane.ini") > "$work/check" 2>&1
check_rc=$?
[ "$check_rc" -eq 0 ] || fail "talvane-check from cmd.exe ended with $check_rc, not 0"
grep -qxF "Page written to $page" <(tr -d '\r' < "$work/check") || fail "talvane-check did not say it wrote $page"
grep -qF "<dd>$win_plugins\Talvane.ini: version 4</dd>" "$plugins/Прогресс_进度.html" 2>/dev/null ||
  fail "no page at $page that names $win_plugins\Talvane.ini"

if [ "$failures" -ne 0 ]; then
  echo "--- talvane-check in its console"; sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console" 2>/dev/null
  echo "--- talvane-check from cmd.exe"; cat "$work/check" 2>/dev/null
  echo "--- code page $code_page ($locale.UTF-8), user $user, game folder $game_name"
  echo "--- game output"; cat "$work/stdout" "$work/stderr"
  echo "--- plugin log of the first start"; cat "$work/log1" 2>/dev/null
  echo "--- plugin log of the last start"; cat "$work/log"
  exit 1
fi
echo "ok: code page $code_page, user $user, game folder $game_name, Talvane$([ "$rt" = 16 ] && echo AE).dll"
