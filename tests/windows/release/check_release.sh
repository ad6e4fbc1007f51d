#!/usr/bin/env bash
# The release archive as a player installs it with Mod Organizer 2: unpacked, its installer
# checked and evaluated for the game's version, the preselected files put into a fresh simulated
# game's Data folder, a scenario played that shows the plugin active, and the settings checker
# run where it was installed. The archive holds dist/'s files byte for byte, and the installed PDB
# is the one the installed DLL's debug directory asks for.
#   check_release.sh <archive> <version> <game version> <SkyrimSE.exe> <DLL it must get> <DLL it must not get>
#                    <objdump> <llvm-pdbutil>
set -u
archive=$1 version=$2 game_version=$3 exe=$4 want_dll=$5 other_dll=$6 objdump=$7 pdbutil=$8
here=$(cd "$(dirname "$0")" && pwd)
run=${TALVANE_WINE_RUN:?set by ctest} root=${TALVANE_WINE_ROOT:?set by ctest}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

[ -f "$archive" ] || { echo "FAIL: $archive is missing (make writes it)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/check_release.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$archive" "$work/archive" \
  || { echo "FAIL: $archive does not unpack"; exit 1; }
for xml in info ModuleConfig; do
  xmllint --noout "$work/archive/fomod/$xml.xml" || fail "fomod/$xml.xml is not well-formed"
done
# Each file for SKSE/Plugins is the one of that name in dist/, which the checks of the DLLs,
# PDBs and checker read.
dist=$(dirname "$archive")
for f in "$work"/archive/*/SKSE/Plugins/*; do
  cmp -s "$f" "$dist/$(basename "$f")" || fail "${f#"$work/archive/"} is not dist/$(basename "$f")"
done

game=$work/game
mkdir -p "$game/Data"
cp "$exe" "$game/SkyrimSE.exe"
python3 "$here/fomod_install.py" "$work/archive" "$game_version" "$game/Data" "$version" \
  || { echo "FAIL: the installer does not install for game $game_version"; exit 1; }

plugins=$game/Data/SKSE/Plugins
stem=${want_dll%.dll}
for f in "$want_dll" "$stem.pdb" Talvane.ini talvane-check.exe; do [ -f "$plugins/$f" ] || fail "Data/SKSE/Plugins/$f is missing"; done
for f in "$other_dll" "${other_dll%.dll}.pdb"; do [ ! -e "$plugins/$f" ] || fail "Data/SKSE/Plugins/$f was installed"; done
cp "$plugins/Talvane.ini" "$work/shipped.ini"

# A crash-log tool takes the PDB beside the DLL only when its GUID and age are those that the
# DLL's debug directory names; a PDB of another build names nothing.
if [ -f "$plugins/$want_dll" ] && [ -f "$plugins/$stem.pdb" ]; then
  wanted=$("$objdump" -p "$plugins/$want_dll" | sed -n 's/.*(format RSDS signature \([0-9a-f]*\) age \([0-9]*\) pdb .*/\1 \2 \2/p')
  pdb=$("$pdbutil" pdb2yaml --pdb-stream --dbi-stream "$plugins/$stem.pdb" | awk '
    /^PdbStream:/ { s = "pdb" } /^DbiStream:/ { s = "dbi" }
    $1 == "Guid:" { g = tolower($2); gsub(/[^0-9a-f]/, "", g) }
    $1 == "Age:" { a[s] = $2 }
    END { print g, a["pdb"], a["dbi"] }')
  echo "$want_dll asks for (GUID, age, age): $wanted; $stem.pdb has: $pdb"
  [ -n "$wanted" ] && [ "$wanted" = "$pdb" ] || fail "$stem.pdb is not the PDB of $want_dll"
fi

if [ "$want_dll" = TalvaneAE.dll ]; then
  log="$root/home/My Games/Skyrim Special Edition/SKSE/Talvane.log" runtime=1.6.640
else
  log="$root/home/My Games/Skyrim Special Edition/Talvane/Talvane.log" runtime=1.5.97
fi
rm -f "$log"
printf 'set-skill OneHanded 15 0\ngrant OneHanded 1\ncode-unchanged\n' >"$game/scenario.txt"
(cd "$game" && "$run" ./SkyrimSE.exe scenario.txt) >"$work/out.raw" 2>&1
rc=$?
tr -d '\r' <"$work/out.raw" >"$work/out.txt"
[ $rc -eq 0 ] || fail "the game ended with $rc"
grep -q '"loaded":true' "$work/out.txt" || fail "the host did not load the plugin"
grep -Eq '"action":"code-unchanged".*"value":false' "$work/out.txt" || fail "the plugin did not patch the game"

if [ -f "$log" ]; then tr -d '\r' <"$log" >"$work/plugin.log"; else : >"$work/plugin.log"; fi
first=$(head -n 1 "$work/plugin.log")
[ "$first" = "Talvane $version ($want_dll, game runtime $runtime)" ] || fail "the log begins with '$first'"
grep -qx 'Init complete' "$work/plugin.log" || fail "the log lacks: Init complete"
# The shipped INI is current: the plugin keeps it as it is.
cmp -s "$work/shipped.ini" "$plugins/Talvane.ini" || fail "the plugin rewrote the shipped Talvane.ini"
[ ! -e "$plugins/Talvane.ini.bak" ] || fail "the plugin set the shipped Talvane.ini aside"

# The installed checker, run where it was installed (its input a pipe: it must not wait), finds
# the shipped INI beside it and has nothing to say about it.
if [ -f "$plugins/talvane-check.exe" ]; then
  (cd "$plugins" && timeout 120 "$run" ./talvane-check.exe </dev/null) >"$work/check.raw" 2>&1
  check_rc=$?
  tr -d '\r' <"$work/check.raw" >"$work/check.txt"
  [ $check_rc -eq 0 ] || fail "talvane-check.exe in Data/SKSE/Plugins ended with $check_rc"
  grep -qxF "No warnings." "$work/check.txt" || fail "talvane-check.exe did not find the shipped INI clean"
fi

if [ $failures -ne 0 ]; then
  echo "--- game output"; cat "$work/out.txt"
  echo "--- plugin log"; cat "$work/plugin.log"
  echo "--- talvane-check.exe"; cat "$work/check.txt" 2>/dev/null
  exit 1
fi
echo "ok: game $game_version got $want_dll; $first"
