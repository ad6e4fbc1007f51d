#!/usr/bin/env bash
# A short scene in the simulated game, once by the game's own rules and once with the plugin,
# for each runtime whose simulated game has been built. Never fails the build: it reports.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVANE_DEMO_BUILD:-$root/build/windows}
export TALVANE_WINE_ROOT=$build/demo/wine

ini='[General]
Version = 4
[SkillCaps]
iOneHanded = 150
[SkillFormulaCaps]
iOneHanded = 150
[SkillExpGainMults]
fOneHanded = 2.0
[PerksAtLevelUp]
1 = 0.5
[CarryWeightAtHealthLevelUp]
1 = 5'

scenario='set-skill OneHanded 100 0 50
grant OneHanded 30
set-skill OneHanded 120
effective OneHanded
level-up health
level-up health
code-unchanged'

# field LINE KEY: a top-level value of one JSON line
field() { sed -n "s/.*\"$2\":\([^,}]*\).*/\1/p" <<< "$1" | tr -d '"'; }

run() {  # run GAME_DIR [OPTIONS]: prints the JSON lines of the scenario
  local dir=$1
  shift
  (cd "$dir" && "$root/scripts/wine-run.sh" ./SkyrimSE.exe "$@" scenario.txt > out.txt 2>&1)
  tr -d '\r' < "$dir/out.txt" | grep '^{'
}

demo() {  # demo RUNTIME_FOLDER DLL
  local exe=$build/sim/$1/SkyrimSE.exe dll=$build/plugins/$2
  [ -f "$exe" ] || return 0
  echo
  echo "== Simulated game $1 with $2 =="
  if [ ! -f "$dll" ]; then
    echo "   $dll is missing: nothing to show"
    return 0
  fi
  local dir=$build/demo/$1
  rm -rf "$dir"
  mkdir -p "$dir/Data/SKSE/Plugins"
  cp "$exe" "$dir/"
  cp "$dll" "$dir/Data/SKSE/Plugins/"
  printf '%s\n' "$ini" > "$dir/Data/SKSE/Plugins/Talvane.ini"
  printf '%s\n' "$scenario" > "$dir/scenario.txt"

  local game plugin
  game=$(run "$dir" --no-plugin)
  plugin=$(run "$dir")
  if [ -z "$game" ] || [ -z "$plugin" ]; then
    echo "   the simulated game did not run; its output:"
    sed 's/^/   /' "$dir/out.txt" | tail -5
    return 0
  fi
  row() {  # row LABEL LINE KEY...
    local label=$1 n=$2
    shift 2
    local g p k
    g=$(sed -n "${n}p" <<< "$game")
    p=$(sed -n "${n}p" <<< "$plugin")
    local gv="" pv=""
    for k in "$@"; do gv+="$k $(field "$g" "$k")  "; pv+="$k $(field "$p" "$k")  "; done
    printf '   %-40s %-36s %s\n' "$label" "$gv" "$pv"
  }
  printf '   %-40s %-36s %s\n' "" "game's own rules" "with the plugin (Talvane.ini above)"
  row "OneHanded at 100 earns 30 experience" 3 base progress
  row "effective OneHanded level at 120" 5 value
  row "first level-up, health chosen" 6 perks health carryWeight
  row "second level-up, health chosen" 7 perks health carryWeight
  if [ "$(field "$(sed -n 8p <<< "$plugin")" value)" = true ]; then
    echo "   The plugin left the game's code unchanged: it is inactive. Its log:"
    find "$TALVANE_WINE_ROOT/home" -name Talvane.log -exec tail -3 {} \; 2>/dev/null | sed 's/^/     /'
  else
    echo "   The plugin patched the game: caps 150, experience x2, perks 0.5 a level, carry weight 5 a health level."
  fi
}

echo "Demo in the simulated game (private Wine prefix: ${TALVANE_WINE_ROOT#$root/})"
echo "The plugin's Talvane.ini for this scene (every other setting at its default):"
sed 's/^/   /' <<< "$ini"
demo rt15 Talvane.dll
demo rt16 TalvaneAE.dll
exit 0
