#!/usr/bin/env bash
# One plugin with a broken rule of the host interface, loaded by the test host and by the
# simulated game of its runtime: both hosts must do what the real loader does with it.
#   record_case.sh <case> <host bin folder> <record_<case>.dll> <rt15 SkyrimSE.exe> <rt16 SkyrimSE.exe>
set -u
case_name=$1 bin=$2 dll=$3 sim15=$4 sim16=$5
run=${TALVANE_WINE_RUN:?set by ctest}

work=$(mktemp -d "$bin/work.record_$case_name.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# in_order FILE LINE...: the lines occur in the file in this order (others may come between).
in_order() {
  local file=$1 i=0 line
  shift
  local -a want=("$@")
  while IFS= read -r line; do
    [ $i -lt ${#want[@]} ] || break
    [ "$line" == "${want[$i]}" ] && i=$((i + 1))
  done <"$file"
  [ $i -eq ${#want[@]} ] || fail "$(basename "$file") lacks, in order: ${want[$i]}"
}
lacks() { grep -Fxq -- "$2" "$1" && fail "$(basename "$1") has the line: $2"; }

# What each case must show. refusal: the host's log line ("" for none); unloaded: 1 when the host
# frees the DLL after loading it; rc: the exit code of both hosts.
gen=ae refusal="" unloaded=0 rc=0 never_loaded=0 attach_lines=()
case $case_name in
  good | runtime_listed | no_structures) attach_lines=("plugin: attach" "plugin: load handle=1" "host: load=1" "host: handle queries=1") ;;
  runtime_not_listed) refusal="disabled, incompatible with current runtime version" never_loaded=1 ;;
  version0) refusal="disabled, bad version data" never_loaded=1 ;;
  # The host's own export walk pairs the first name with the empty function 0.
  reordered_exports) refusal="disabled, no version data" never_loaded=1 ;;
  no_name) refusal="disabled, no name specified" never_loaded=1 ;;
  flag8) refusal="disabled, unsupported version independence method" never_loaded=1 ;;
  address_library_only) refusal="disabled, incompatible with the structure layout of this runtime" never_loaded=1 ;;
  newer_skse) refusal="disabled, requires newer script extender" never_loaded=1 ;;
  # The file holds zeros where the constructor would write: the record is read before any code runs.
  runtime_filled) refusal="disabled, bad version data" never_loaded=1 ;;
  # Load answers false: the host unloads the DLL, whose detach then asks for its handle outside
  # the host's calls, and the host ends the process.
  load_false) rc=5 attach_lines=("plugin: attach" "plugin: load handle=1" "plugin: detach") ;;
  query_null_name)
    gen=se refusal="disabled, no name specified" unloaded=1
    attach_lines=("plugin: attach" "plugin: query handle=1" "host: query=1" "plugin: detach") ;;
  query_false)
    gen=se refusal="reported as incompatible during query" unloaded=1
    attach_lines=("plugin: attach" "plugin: query handle=1" "host: query=0" "plugin: detach") ;;
  query_no_load)
    gen=se refusal="does not appear to be an SKSE plugin" unloaded=1 attach_lines=("plugin: attach" "plugin: detach") ;;
  *) fail "unknown case $case_name"; exit 1 ;;
esac

p=$(realpath -m "$work/plugin.dll")
cp "$dll" "$work/plugin.dll"
(cd "$work" && "$run" "$bin/plugin_host.exe" $gen "Z:${p//\//\\}" </dev/null >"$work/host.raw" 2>"$work/host.err")
host_rc=$?
tr -d '\r' <"$work/host.raw" >"$work/host.txt"
echo "--- test host (exit $host_rc)"
cat "$work/host.txt" "$work/host.err"
[ "$host_rc" -eq "$rc" ] || fail "the test host exited with $host_rc, not $rc"
in_order "$work/host.txt" "${attach_lines[@]+"${attach_lines[@]}"}"
[ $never_loaded = 1 ] && lacks "$work/host.txt" "plugin: attach"
if [ -n "$refusal" ]; then
  in_order "$work/host.txt" "host: log $refusal" "host: refused"
  lacks "$work/host.txt" "plugin: load handle=1"
fi
[ $unloaded = 1 ] && in_order "$work/host.txt" "host: unloaded"
if [ "$rc" -eq 5 ]; then
  in_order "$work/host.txt" "host: load=0" "host: log reported as incompatible during load"
  grep -q "GetPluginHandle called outside SKSEPlugin_Query and SKSEPlugin_Load" "$work/host.err" ||
    fail "the test host did not say why it ended"
fi

# The simulated game of the runtime, with the case's DLL as its plugin.
if [ $gen = se ]; then exe=$sim15 plugin=Talvane.dll; else exe=$sim16 plugin=TalvaneAE.dll; fi
game="$work/game"
mkdir -p "$game/Data/SKSE/Plugins"
cp "$exe" "$game/SkyrimSE.exe"
cp "$dll" "$game/Data/SKSE/Plugins/$plugin"
echo code-unchanged >"$game/scenario.txt"
(cd "$game" && "$run" SkyrimSE.exe scenario.txt </dev/null >"$game/out.raw" 2>"$game/err.txt")
sim_rc=$?
tr -d '\r' <"$game/out.raw" >"$game/out.txt"
echo "--- simulated game (exit $sim_rc)"
cat "$game/out.txt" "$game/err.txt"
[ "$sim_rc" -eq "$rc" ] || fail "the simulated game exited with $sim_rc, not $rc"
host_line=$(grep '^{"host"' "$game/out.txt")
has() { [[ $host_line == *"$1"* ]] || fail "the game's host line lacks $1"; }
if [ "$rc" -eq 0 ]; then
  grep -qx '{"action":"code-unchanged","value":true,"differences":0}' "$game/out.txt" ||
    fail "the game did not play on unchanged"
  if [ -n "$refusal" ]; then has "\"refused\":\"$refusal\""; else has '"load":true'; fi
  [ $never_loaded = 1 ] && has '"loaded":false'
  [ $unloaded = 1 ] && has '"unloaded":true'
  [ $unloaded = 0 ] && has '"unloaded":false'
  has '"errorBox":null'
else
  grep -q "GetPluginHandle called outside" "$game/err.txt" || fail "the simulated game did not say why it ended"
fi
# The plugin's own lines come in the same order in the game.
plugin_lines=()
for l in "${attach_lines[@]+"${attach_lines[@]}"}"; do [[ $l == plugin:* ]] && plugin_lines+=("$l"); done
in_order "$game/out.txt" "${plugin_lines[@]+"${plugin_lines[@]}"}"
[ $never_loaded = 1 ] && lacks "$game/out.txt" "plugin: attach"

if [ "$failures" -ne 0 ]; then
  echo "$case_name: $failures failure(s)"
  exit 1
fi
echo "$case_name: passed"
