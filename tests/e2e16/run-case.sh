#!/usr/bin/env bash
# Runs one end-to-end case against the simulated 1.6.640 game with the real TalvaneAE.dll.
#
#   run-case.sh CASE_FILE [SIM_OPTION...] [--also-log TEXT]... [--not-log TEXT]... [--also-line REGEX]...
#
# Environment: SIM16_EXE (SkyrimSE.exe), TALVANE_AE_DLL (the plugin; unused with --no-plugin),
# TALVANE_WINE_RUN and TALVANE_WINE_ROOT (from ctest), E2E16_WORK (scratch folder).
#
# A case file has sections:
#   [ini]       keys written into Talvane.ini after "[General]" / "Version = 4"; without this
#               section no Talvane.ini is written
#   [scenario]  one action a line, optionally followed by "=> key=value ..." checks on the JSON
#               line the game prints for it (numbers compare within 1e-4 relative, a key that
#               occurs several times is checked as "v1,v2"); "@include FILE" plays a scenario
#               file (relative to the case file) without checks. Every action must succeed.
#   [host]      "=> key=value ..." checks on the host's JSON line
#   [log]       "+ TEXT" the log holds a line containing TEXT; "- TEXT" no line contains it;
#               "~ REGEX" a line matches the extended regular expression; "> TEXT" a line
#               containing TEXT comes after the line of the previous "> " check; "absent" no log file
#   [files]     "+ NAME" / "- NAME": the file exists / does not exist in the plugin folder after
#               the run
#   [exit]      the game's exit code (default 0)
set -u

case_file=$1
shift
sim_opts=()
extra_log=()
not_log=()
extra_line=()
while [ $# -gt 0 ]; do
  case $1 in
    --also-log) extra_log+=("$2"); shift 2 ;;
    --not-log) not_log+=("$2"); shift 2 ;;
    --also-line) extra_line+=("$2"); shift 2 ;;
    *) sim_opts+=("$1"); shift ;;
  esac
done

: "${SIM16_EXE:?}" "${TALVANE_WINE_RUN:?}" "${TALVANE_WINE_ROOT:?}" "${E2E16_WORK:?}"

name=$(basename "$case_file" .case)
for o in "${sim_opts[@]+"${sim_opts[@]}"}"; do name+="_${o//[^A-Za-z0-9+]/}"; done
game="$E2E16_WORK/$name"
rm -rf "$game"
plugins="$game/Data/SKSE/Plugins"
mkdir -p "$plugins"
cp "$SIM16_EXE" "$game/SkyrimSE.exe"
# Another plugin for --foreign-patch lies beside the game.
[ -f "$(dirname "$SIM16_EXE")/OtherPlugin.dll" ] && cp "$(dirname "$SIM16_EXE")/OtherPlugin.dll" "$game/"
if [ -n "${TALVANE_AE_DLL:-}" ] && [ -f "$TALVANE_AE_DLL" ]; then cp "$TALVANE_AE_DLL" "$plugins/"; fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- split the case file -----------------------------------------------------------------------
section=""
have_ini=0
: >"$game/ini.part"
: >"$game/scenario.txt"
: >"$game/checks.txt"   # "<json line number> <checks>"
: >"$game/log.txt"
: >"$game/files.txt"
want_exit=0
action=0
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    \[ini\]) section=ini; have_ini=1; continue ;;
    \[scenario\]) section=scenario; continue ;;
    \[host\]) section=host; continue ;;
    \[log\]) section=log; continue ;;
    \[files\]) section=files; continue ;;
    \[exit\]) section=exit; continue ;;
  esac
  case $section in
    ini) printf '%s\r\n' "$line" >>"$game/ini.part" ;;
    scenario)
      stripped=${line%%#*}
      [ -z "${stripped//[[:space:]]/}" ] && continue
      if [[ $stripped == @include\ * ]]; then
        inc=${stripped#@include }
        inc=${inc%"${inc##*[![:space:]]}"}
        [[ $inc == /* ]] || inc="$(dirname "$case_file")/$inc"
        before=$(wc -l <"$game/scenario.txt")
        sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$inc" >>"$game/scenario.txt"
        action=$((action + $(wc -l <"$game/scenario.txt") - before))
        continue
      fi
      act=${stripped%%=>*}
      echo "$act" >>"$game/scenario.txt"
      action=$((action + 1))
      if [[ $stripped == *"=>"* ]]; then echo "$action ${stripped#*=>}" >>"$game/checks.txt"; fi
      ;;
    host) [[ $line == *"=>"* ]] && echo "0 ${line#*=>}" >>"$game/checks.txt" ;;
    log) [ -n "${line// /}" ] && echo "$line" >>"$game/log.txt" ;;
    files) [ -n "${line// /}" ] && echo "$line" >>"$game/files.txt" ;;
    exit) [ -n "${line// /}" ] && want_exit=$line ;;
  esac
done <"$case_file"
for t in "${extra_log[@]+"${extra_log[@]}"}"; do echo "+ $t" >>"$game/log.txt"; done
for t in "${not_log[@]+"${not_log[@]}"}"; do echo "- $t" >>"$game/log.txt"; done
for t in "${extra_line[@]+"${extra_line[@]}"}"; do echo "~ $t" >>"$game/log.txt"; done

if [ $have_ini = 1 ]; then
  { printf '[General]\r\nVersion = 4\r\n'; cat "$game/ini.part"; } >"$plugins/Talvane.ini"
fi

# --- run -----------------------------------------------------------------------------------------
log_file="$TALVANE_WINE_ROOT/home/My Games/Skyrim Special Edition/SKSE/Talvane.log"
rm -f "$log_file"
(cd "$game" && "$TALVANE_WINE_RUN" SkyrimSE.exe "${sim_opts[@]+"${sim_opts[@]}"}" scenario.txt) \
  >"$game/stdout.txt" 2>"$game/stderr.txt"
rc=$?
. "$(dirname "$0")/../wine-launch.sh"
if [ "$rc" != "$want_exit" ] && wine_launch_failed "$rc" "$game/stdout.txt" "$game/stderr.txt"; then
  echo "FAIL: Wine launch failure: the game ($game) ended with $rc before writing anything"
  cat "$game/stderr.txt"
  exit 1
fi
grep '^{"' "$game/stdout.txt" | tr -d '\r' >"$game/json.txt"
[ "$rc" = "$want_exit" ] || fail "exit code $rc, expected $want_exit"
[ "$(grep -c '^{"action"' "$game/json.txt")" = "$action" ] ||
  fail "$(grep -c '^{"action"' "$game/json.txt") action lines for $action actions"
grep -n '"error":' "$game/json.txt" | while IFS= read -r bad; do echo "FAIL: action error: $bad"; done
grep -q '"error":' "$game/json.txt" && failures=$((failures + 1))

# --- JSON checks -----------------------------------------------------------------------------------
# values KEY LINE: every value of "KEY": in the line, comma-separated, strings unquoted.
values() {
  grep -o "\"$1\":\(\"[^\"]*\"\|[^,}]*\)" <<<"$2" | sed -e "s/^\"$1\"://" -e 's/^"\(.*\)"$/\1/' | paste -sd, -
}
# same GOT WANT: numbers within 1e-4 relative (at least 1e-4 absolute), anything else as text.
same() {
  awk -v g="$1" -v w="$2" 'BEGIN {
    ng = split(g, G, ","); nw = split(w, W, ",");
    if (ng != nw) exit 1;
    for (i = 1; i <= nw; i++) {
      num = "^-?[0-9]+(\\.[0-9]*)?([eE][-+]?[0-9]+)?$";
      if (G[i] ~ num && W[i] ~ num) {
        d = G[i] - W[i]; if (d < 0) d = -d;
        m = W[i] < 0 ? -W[i] : W[i]; if (m < 1) m = 1;
        if (d > 1e-4 * m) exit 1;
      } else if (G[i] != W[i]) exit 1;
    }
  }'
}
while read -r n checks; do
  json=$(sed -n "$((n + 1))p" "$game/json.txt")
  if [ -z "$json" ]; then fail "no JSON line for action $n"; continue; fi
  for c in $checks; do
    key=${c%%=*}
    want=${c#*=}
    got=$(values "$key" "$json")
    same "$got" "$want" || fail "line $n: $key is '${got}', expected '${want}'   [$json]"
  done
done <"$game/checks.txt"

# --- log checks ------------------------------------------------------------------------------------
# ${rva:SYMBOL} in a log text stands for the symbol's offset from the image base, as the plugin
# prints item offsets ("%08X"), taken from the game's own symbol table.
expand() {
  local t=$1 sym addr
  while [[ $t =~ \$\{rva:([A-Za-z0-9_]+)\} ]]; do
    sym=${BASH_REMATCH[1]}
    addr=$(awk -v s="$sym" '$3 == s { print $1; exit }' "$game/symbols.txt")
    if [ -z "$addr" ]; then
      t=${t//"\${rva:$sym}"/"<no symbol $sym>"}
    else
      t=${t//"\${rva:$sym}"/$(printf '%08X' $((0x$addr - 0x$base)))}
    fi
  done
  printf '%s' "$t"
}
"${NM:-x86_64-w64-mingw32-nm}" "$SIM16_EXE" >"$game/symbols.txt"
# The link-time image base, from the PE optional header (e_lfanew + 24 + 24, 8 bytes).
lfanew=$(od -An -tu4 -j60 -N4 "$SIM16_EXE" | tr -d ' ')
base=$(od -An -tx8 -j$((lfanew + 48)) -N8 "$SIM16_EXE" | tr -d ' ')
after=0
while IFS= read -r spec; do
  kind=${spec%% *}
  text=$(expand "${spec#* }")
  case $kind in
    absent) [ ! -e "$log_file" ] || fail "a log file was written" ;;
    +) [ -f "$log_file" ] && grep -qF -- "$text" "$log_file" || fail "log lacks: $text" ;;
    -) [ -f "$log_file" ] && grep -qF -- "$text" "$log_file" && fail "log holds: $text" ;;
    \~) [ -f "$log_file" ] && tr -d '\r' <"$log_file" | grep -qE -- "$text" || fail "no log line matches: $text" ;;
    \>)
      at=$([ -f "$log_file" ] && tr -d '\r' <"$log_file" | tail -n "+$((after + 1))" | grep -nF -m1 -- "$text" | cut -d: -f1)
      if [ -n "$at" ]; then after=$((after + at)); else fail "log lacks, after line $after: $text"; fi ;;
    *) fail "bad log check: $spec" ;;
  esac
done <"$game/log.txt"

while read -r kind file; do
  case $kind in
    +) [ -e "$plugins/$file" ] || fail "$file was not written" ;;
    -) [ ! -e "$plugins/$file" ] || fail "$file exists" ;;
  esac
done <"$game/files.txt"

if [ $failures -gt 0 ]; then
  echo "--- game output ($game)"
  cat "$game/stdout.txt" "$game/stderr.txt"
  [ -f "$log_file" ] && { echo "--- Talvane.log"; cat "$log_file"; }
  exit 1
fi
echo "ok: $name ($(wc -l <"$game/checks.txt") lines checked)"
