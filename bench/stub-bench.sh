#!/usr/bin/env bash
# The stub-path benchmark of both runtimes under Wine: each simulated game in a fresh game folder
# with the default Talvane.ini, once with the plugin and once without (the unpatched game).
#   bench/stub-bench.sh [PLUGIN_DIR]
# PLUGIN_DIR holds Talvane.dll and TalvaneAE.dll (default build/windows/plugins), so that the same
# game and loop can time the plugins of another build. Prints the "stubs:" and "reload:" lines;
# the games' whole output is kept in build/bench/stubs-<runtime>.log.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
plugins=$(realpath "${1:-build/windows/plugins}")
mkdir -p build/bench
export TALVANE_WINE_ROOT=${TALVANE_WINE_ROOT:-$PWD/build/windows/wine}
work=$(mktemp -d "${TMPDIR:-/tmp}/talvane-stubs.XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
for pair in talvane:Talvane.dll talvaneae:TalvaneAE.dll; do
  build=${pair%%:*} dll=${pair#*:}
  game=$work/$build
  mkdir -p "$game/Data/SKSE/Plugins"
  cp "build/windows/bench/bench_stubs_$build.exe" "$game/SkyrimSE.exe"
  cp "$plugins/$dll" "$game/Data/SKSE/Plugins/$dll"
  cp tests/native/data/default_Talvane.ini "$game/Data/SKSE/Plugins/Talvane.ini"
  : > "$game/scenario.txt"
  log=build/bench/stubs-$build.log
  : > "$log"
  for option in --no-plugin ""; do
    (cd "$game" && "$root/scripts/wine-run.sh" ./SkyrimSE.exe $option scenario.txt) >> "$log" 2>&1 \
      || { echo "stub benchmark: the $build game ended with $? (see $log)"; status=1; }
  done
  grep -E '^(stubs|reload):' "$log" || status=1
done
exit $status
