#!/usr/bin/env bash
# Writes the release archive for mod managers, <dist>/Talvane-<version>.zip, from the files in
# <dist> (both DLLs with their PDBs, talvane-check.exe, Talvane.ini) and the FOMOD installer that
# the Windows build wrote into <release> (with the version). Two runs over the same files give the
# same bytes: fixed order, fixed time stamps, fixed permissions, no extra attributes. A changelog
# without a section for the version, or with items still under "Unreleased", is refused.
#   make-release.sh <dist> <release>
set -euo pipefail
dist=$1 release=$2
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(cat "$release/version")
archive="$dist/Talvane-$version.zip"

if ! problems=$("$root/scripts/check-changelog.sh" "$root/CHANGELOG.md" "$version"); then
  echo "make-release: $archive not written:"
  echo "$problems" | sed 's/^/  /'
  rm -f "$archive"
  exit 1
fi

# The time stamp of every entry: SOURCE_DATE_EPOCH when set, else the commit's time.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}

stage=$(mktemp -d "${TMPDIR:-/tmp}/talvane-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# Folders as the installer names them; the order of this list is the order in the archive.
entries=(
  fomod/info.xml:"$release/fomod/info.xml"
  fomod/ModuleConfig.xml:"$release/fomod/ModuleConfig.xml"
  AE/SKSE/Plugins/TalvaneAE.dll:"$dist/TalvaneAE.dll"
  AE/SKSE/Plugins/TalvaneAE.pdb:"$dist/TalvaneAE.pdb"
  SE/SKSE/Plugins/Talvane.dll:"$dist/Talvane.dll"
  SE/SKSE/Plugins/Talvane.pdb:"$dist/Talvane.pdb"
  Checker/SKSE/Plugins/talvane-check.exe:"$dist/talvane-check.exe"
  Common/SKSE/Plugins/Talvane.ini:"$dist/Talvane.ini"
  CHANGELOG.md:"$root/CHANGELOG.md"
  LICENSE:"$root/LICENSE"
)
names=()
for entry in "${entries[@]}"; do
  name=${entry%%:*} source=${entry#*:}
  mkdir -p "$stage/$(dirname "$name")"
  cp "$source" "$stage/$name"
  chmod 644 "$stage/$name"
  touch -d "@$epoch" "$stage/$name"
  names+=("$name")
done

rm -f "$archive"
# zip stores local time: UTC makes it the same on every machine. -X: no owner or extra times.
(cd "$stage" && TZ=UTC zip -q -X -D -9 "$stage/out.zip" "${names[@]}")
mv "$stage/out.zip" "$archive"
