#!/usr/bin/env bash
# Runs one end-to-end case in the simulated 1.5.97 game with the real plugin:
#   run-case.sh CASE_FILE EXE DLL [SIM_OPTION...]
# lays out a fresh game folder (SkyrimSE.exe, Data\SKSE\Plugins\Talvane.dll, Talvane.ini),
# runs the case's scenario and checks the JSON lines and the plugin's log.
#
# A case file has sections, each opened by a line "== NAME ==":
#   ini       INI lines after "[General]" / "Version = 4" (keys not given take their defaults)
#   scenario  the scenario file
#   expect    "N key=value ..." checks JSON line N (0: the host's line, 1..: one per action);
#             a dotted key is searched component after component ("calls.info.name");
#             numbers compare within 1e-4 (relative) or 1e-3 (absolute)
#   log       extended regular expressions that must occur in the log
#   nolog     ... that must not occur
#   count     "N REGEX": the log holds exactly N lines matching REGEX
#   order     extended regular expressions that lines of the log match in this order (others
#             may come between)
#   setup     "block-log": every name the log may take is a folder, so no log file opens; the
#             log checks then read the plugin's lines from standard output
# In log patterns "@ARG@" stands for the last SIM_OPTION (the item or site a case breaks) and
# "@ITEM@" for its part before a "+" (the function of a site).
set -u
case_file=$1 exe=$2 dll=$3
shift 3
sim_args=("$@")
last_arg=""
[ $# -gt 0 ] && last_arg=${!#}

: "${TALVANE_WINE_ROOT:?}" "${TALVANE_WINE_RUN:?}"
work=$(mktemp -d "${TMPDIR:-/tmp}/talvane-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Data/SKSE/Plugins"
cp "$exe" "$work/SkyrimSE.exe"
# Another plugin for --foreign-patch lies beside the game, or where --other-plugin names it.
[ -f "$(dirname "$exe")/OtherPlugin.dll" ] && cp "$(dirname "$exe")/OtherPlugin.dll" "$work/"
for ((i = 0; i + 1 < ${#sim_args[@]}; i++)); do
  [ "${sim_args[$i]}" = --other-plugin ] || continue
  other="$work/${sim_args[$((i + 1))]}"
  mkdir -p "$(dirname "$other")" && cp "$(dirname "$exe")/OtherPlugin.dll" "$other"
done
cp "$dll" "$work/Data/SKSE/Plugins/Talvane.dll"

section() {  # prints the body of section $1 of the case file
  awk -v want="$1" '/^== [a-z]+ ==$/ { on = ($2 == want); next } on' "$case_file"
}

{ printf '[General]\r\nVersion = 4\r\n'; section ini | sed 's/$/\r/'; } > "$work/Data/SKSE/Plugins/Talvane.ini"
section scenario > "$work/scenario.txt"

log_dir="$TALVANE_WINE_ROOT/home/My Games/Skyrim Special Edition/Talvane"
log_names=("" 0 1 2 3 4)
rm -rf "$log_dir/Talvane.log"
block_log=false
if section setup | grep -qx 'block-log'; then
  block_log=true
  mkdir -p "$log_dir"
  for n in "${log_names[@]}"; do rm -rf "$log_dir/Talvane.log$n"; mkdir "$log_dir/Talvane.log$n"; done
  trap 'rm -rf "$work"; for n in "${log_names[@]}"; do rmdir "$log_dir/Talvane.log$n" 2>/dev/null; done' EXIT
fi

(cd "$work" && "$TALVANE_WINE_RUN" ./SkyrimSE.exe "${sim_args[@]}" scenario.txt) > "$work/stdout" 2> "$work/stderr"
rc=$?
. "$(dirname "$0")/../wine-launch.sh"
if wine_launch_failed "$rc" "$work/stdout" "$work/stderr"; then
  echo "FAIL: Wine launch failure: the game ended with $rc before writing anything"
  cat "$work/stderr"
  exit 1
fi
tr -d '\r' < "$work/stdout" | grep '^{' > "$work/json" || true
log="$work/plugin.log"
if $block_log; then
  tr -d '\r' < "$work/stdout" | grep -v '^{' > "$log"
elif [ -f "$log_dir/Talvane.log" ]; then tr -d '\r' < "$log_dir/Talvane.log" > "$log"; else : > "$log"; fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if $block_log; then
  for n in "${log_names[@]}"; do
    [ -d "$log_dir/Talvane.log$n" ] || fail "Talvane.log$n is no longer the folder that blocks it"
  done
fi

# The game must have run its whole scenario: one JSON line per action after the host's line.
actions=$(section scenario | sed 's/#.*//' | grep -c '[^[:space:]]')
lines=$(wc -l < "$work/json")
[ "$rc" -eq 0 ] || fail "the game ended with $rc"
[ "$lines" -eq $((actions + 1)) ] || fail "expected $((actions + 1)) JSON lines, got $lines"

# value_of JSON PATH: the value at a dotted path, each component searched after the previous.
value_of() {
  awk -v path="$2" '
    { s = $0; n = split(path, parts, ".")
      for (i = 1; i <= n; i++) {
        key = "\"" parts[i] "\":"; p = index(s, key)
        if (!p) { print "<missing>"; exit }
        s = substr(s, p + length(key))
      }
      if (substr(s, 1, 1) == "\"") { s = substr(s, 2); print substr(s, 1, index(s, "\"") - 1); exit }
      match(s, /^[^,}\]]*/); print substr(s, 1, RLENGTH) }' <<< "$1"
}

same() {  # same EXPECTED ACTUAL: numbers within tolerance, anything else as text
  awk -v e="$1" -v a="$2" 'BEGIN {
    num = "^-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"
    if (e ~ num && a ~ num) { d = e - a; if (d < 0) d = -d; m = (e < 0 ? -e : e)
      exit !(d <= 1e-3 || d <= 1e-4 * m) }
    exit !(e == a) }'
}

while read -r n checks; do
  [ -z "$n" ] && continue
  line=$(sed -n "$((n + 1))p" "$work/json")
  for kv in $checks; do
    key=${kv%%=*} want=${kv#*=}
    got=$(value_of "$line" "$key")
    same "$want" "$got" || fail "line $n: $key is $got, expected $want   [$line]"
  done
done < <(section expect | sed 's/#.*//')

while IFS= read -r re; do
  [ -z "$re" ] && continue
  re=${re//@ARG@/$last_arg}; re=${re//@ITEM@/${last_arg%%+*}}
  grep -Eq -- "$re" "$log" || fail "log lacks /$re/"
done < <(section log)
while IFS= read -r re; do
  [ -z "$re" ] && continue
  re=${re//@ARG@/$last_arg}; re=${re//@ITEM@/${last_arg%%+*}}
  grep -Eq -- "$re" "$log"
  case $? in 0) fail "log holds /$re/" ;; 1) ;; *) fail "bad pattern /$re/" ;; esac
done < <(section nolog)
while read -r n re; do
  [ -z "$n" ] && continue
  got=$(grep -Ec -- "$re" "$log")
  [ "$got" -eq "$n" ] || fail "log has $got lines matching /$re/, expected $n"
done < <(section count)

next=1
while IFS= read -r re; do
  [ -z "$re" ] && continue
  at=$(tail -n "+$next" "$log" | grep -nE -m1 -- "$re" | cut -d: -f1)
  if [ -z "$at" ]; then fail "log lacks /$re/ after line $((next - 1))"; break; fi
  next=$((next + at))
done < <(section order)

if [ "$failures" -ne 0 ]; then
  echo "--- game output"; cat "$work/stdout" "$work/stderr"
  echo "--- plugin log"; cat "$log"
  exit 1
fi
echo "ok: $(basename "$case_file") ${sim_args[*]:-}"
