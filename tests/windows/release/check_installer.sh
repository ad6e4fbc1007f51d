#!/usr/bin/env bash
# The release archive's installer as Mod Organizer 2 evaluates it, for each game runtime a player
# may have: which runtime choice is Recommended and which Optional, and exactly which files land
# in Data/, with the settings checker as preselected and with the player's tick taken off it.
# Also: the archive's changelog describes this release.
#   check_installer.sh <archive> <version>
set -u
archive=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

[ -f "$archive" ] || { echo "FAIL: $archive is missing (make writes it)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/check_installer.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$archive" "$work/archive" \
  || { echo "FAIL: $archive does not unpack"; exit 1; }

"$here/../../../scripts/check-changelog.sh" "$work/archive/CHANGELOG.md" "$version" || fail "the archive's CHANGELOG.md"

# The runtimes between 1.5.97 and 1.6.629 (1.6.317 to 1.6.353) have no DLL: neither choice is
# recommended, and the radio group keeps its first choice set, as Mod Organizer 2 does.
#   game version   "1.6.629 or later"  "1.5.97"      DLL installed
rows=(
  "1.5.97.0        Optional            Recommended   Talvane.dll"
  "1.6.317.0       Optional            Optional      TalvaneAE.dll"
  "1.6.353.0       Optional            Optional      TalvaneAE.dll"
  "1.6.629.0       Recommended         Optional      TalvaneAE.dll"
  "1.6.640.0       Recommended         Optional      TalvaneAE.dll"
  "1.6.659.0       Recommended         Optional      TalvaneAE.dll"
  "1.6.1170.0      Recommended         Optional      TalvaneAE.dll"
)

for row in "${rows[@]}"; do
  read -r game ae_type se_type dll <<<"$row"
  for checker in selected deselected; do
    data=$work/$game-$checker/Data
    mkdir -p "$data"
    args=()
    [ $checker = deselected ] && args=(--deselect "Settings checker")
    if ! python3 "$here/fomod_install.py" "$work/archive" "$game" "$data" "$version" "${args[@]}" >"$work/out.txt"; then
      cat "$work/out.txt"
      fail "game $game, checker $checker: the installer does not install"
      continue
    fi
    for want in "type: Game runtime 1.6.629 or later = $ae_type" "type: Game runtime 1.5.97 = $se_type" \
        "type: Settings checker = Recommended"; do
      grep -qxF "$want" "$work/out.txt" || fail "game $game: not '$want'"
    done
    expected=("SKSE/Plugins/$dll" "SKSE/Plugins/${dll%.dll}.pdb" SKSE/Plugins/Talvane.ini)
    [ $checker = selected ] && expected+=(SKSE/Plugins/talvane-check.exe)
    want_files=$(printf '%s\n' "${expected[@]}" | sort)
    got_files=$(cd "$data" && find . -type f | sed 's|^\./||' | sort)
    if [ "$got_files" != "$want_files" ]; then
      fail "game $game, checker $checker: installed" $got_files "- expected" $want_files
    fi
  done
  echo "ok: game $game: 1.6.629 or later $ae_type, 1.5.97 $se_type; $dll and the checker, or $dll alone"
done

[ $failures -eq 0 ] || exit 1
