#!/usr/bin/env bash
# The release archive holds the installer, the files for SKSE/Plugins, the changelog and the
# licence, in that order, each a plain file readable by all, with no folder entries and no extra
# fields (owner, other times). It depends on the files it holds and nothing else: laid out again
# from its own contents, with other time stamps, permissions and creation order on disk, and in
# another time zone, make-release.sh writes the same bytes.
#   check_reproducible.sh <archive>
set -u
archive=$1
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$archive" ] || { echo "FAIL: $archive is missing (make writes it)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/check_reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

entries=$(python3 - "$archive" <<'PY'
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    print(info.filename, oct(info.external_attr >> 16), "extra" if info.extra else "-")
PY
) || { echo "FAIL: $archive does not unpack"; exit 1; }
expected=""
for name in fomod/info.xml fomod/ModuleConfig.xml AE/SKSE/Plugins/TalvaneAE.dll AE/SKSE/Plugins/TalvaneAE.pdb \
    SE/SKSE/Plugins/Talvane.dll SE/SKSE/Plugins/Talvane.pdb Checker/SKSE/Plugins/talvane-check.exe \
    Common/SKSE/Plugins/Talvane.ini CHANGELOG.md LICENSE; do
  expected+="$name 0o100644 -"$'\n'
done
if [ "$entries"$'\n' != "$expected" ]; then
  echo "FAIL: the archive's entries (name, mode, extra fields) are:"
  echo "$entries"
  echo "expected:"
  echo -n "$expected"
  exit 1
fi

# The entries' time (stored as UTC); the DLLs, PDBs and INI as dist/ holds them and the installer
# as the build writes it, in reverse order, writable by all, stamped now.
epoch=$(python3 - "$archive" "$work/dist" <<'PY'
import calendar, os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
dist = sys.argv[2]
os.makedirs(os.path.join(dist, "release", "fomod"))
for info in reversed(z.infolist()):
    name = info.filename
    if name.count("/") == 3:  # <runtime>/SKSE/Plugins/<file>
        path = os.path.join(dist, os.path.basename(name))
    elif name.startswith("fomod/"):
        path = os.path.join(dist, "release", name)
    else:
        continue
    with open(path, "wb") as out:
        out.write(z.read(info))
    os.chmod(path, 0o666)
print(calendar.timegm(z.infolist()[0].date_time + (0, 0, -1)))
PY
) || { echo "FAIL: $archive does not unpack"; exit 1; }
name=$(basename "$archive" .zip)
echo "${name#Talvane-}" >"$work/dist/release/version"
# A time zone nine hours east of UTC, spelled so that it needs no time zone files.
TZ=JST-9 SOURCE_DATE_EPOCH=$epoch "$here/../../../scripts/make-release.sh" "$work/dist" "$work/dist/release" || exit 1
again="$work/dist/$(basename "$archive")"
if cmp "$archive" "$again"; then
  echo "ok: $(basename "$archive") written again byte for byte ($(stat -c %s "$archive") bytes)"
else
  echo "FAIL: the archive written again differs"
  exit 1
fi
