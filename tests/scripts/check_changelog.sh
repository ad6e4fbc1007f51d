#!/usr/bin/env bash
# The release refuses a changelog that does not describe it: check-changelog.sh on a table of
# small changelogs, then make-release.sh in a tree of its own, which must write no archive when
# the changelog is refused and the archive when it is not.
#   check_changelog.sh <scripts folder>
set -u
scripts=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/check_changelog.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

release='## [1.1.0] - 2026-12-24\n\n### Added\n\n- A thing.\n'
older='## [1.0.0] - 2026-12-22\n\n- The first release.\n'
# name | version | changelog (printf format) | exit | the message's line, or "" for none
cases=(
  "released|1.1.0|# Changelog\n\n$release\n$older|0|"
  "empty unreleased|1.1.0|# Changelog\n\n## [Unreleased]\n\n$release|0|"
  "empty unreleased with sub-headings|1.1.0|## [Unreleased]\n\n### Added\n\n### Fixed\n\n$release|0|"
  "crlf|1.1.0|## [Unreleased]\r\n\r\n## [1.1.0] - 2026-12-24\r\n\r\n- A thing.\r\n|0|"
  "unreleased items|1.1.0|# Changelog\n\n## [Unreleased]\n\n### Fixed\n\n- A fix.\n\n$release|1|CHANGELOG.md line 7: \"- A fix.\" is under \"## [Unreleased]\", but this release holds it: move the items there into \"## [1.1.0] - DATE\""
  "unreleased without brackets|1.1.0|## Unreleased\n- A fix.\n$release|1|CHANGELOG.md line 2: \"- A fix.\" is under \"## Unreleased\", but this release holds it: move the items there into \"## [1.1.0] - DATE\""
  "unreleased after the release|1.1.0|$release\n## [Unreleased]\n\nA paragraph.\n|1|CHANGELOG.md line 9: \"A paragraph.\" is under \"## [Unreleased]\", but this release holds it: move the items there into \"## [1.1.0] - DATE\""
  "no section for the version|1.1.0|# Changelog\n\n$older|1|CHANGELOG.md has no section \"## [1.1.0] - YYYY-MM-DD\" for this release"
  "section without a date|1.1.0|## [1.1.0]\n\n- A thing.\n|1|CHANGELOG.md has no section \"## [1.1.0] - YYYY-MM-DD\" for this release"
  "a longer version only|1.1|$release|1|CHANGELOG.md has no section \"## [1.1] - YYYY-MM-DD\" for this release"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name version text want_rc want_line <<<"$row"
  mkdir -p "$work/case"
  # shellcheck disable=SC2059
  printf "$text" >"$work/case/CHANGELOG.md"
  out=$("$scripts/check-changelog.sh" "$work/case/CHANGELOG.md" "$version")
  rc=$?
  [ "$rc" -eq "$want_rc" ] || fail "$name: exit $rc, expected $want_rc ($out)"
  if [ -n "$want_line" ]; then
    grep -qxF -- "$want_line" <<<"$out" || fail "$name: the message is '$out', not '$want_line'"
  elif [ -n "$out" ]; then
    fail "$name: a clean changelog got '$out'"
  fi
done

# A changelog that isn't there describes nothing.
out=$("$scripts/check-changelog.sh" "$work/missing.md" 1.1.0)
rc=$?
[ "$rc" -eq 1 ] || fail "missing changelog: exit $rc, expected 1"
[ "$out" = "$work/missing.md can't be read" ] || fail "missing changelog: the message is '$out'"

# make-release.sh refuses before it writes anything.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/dist" "$tree/release/fomod"
cp "$scripts/make-release.sh" "$scripts/check-changelog.sh" "$tree/scripts/"
for f in TalvaneAE.dll TalvaneAE.pdb Talvane.dll Talvane.pdb talvane-check.exe Talvane.ini; do echo "$f" >"$tree/dist/$f"; done
for f in info ModuleConfig; do echo "<$f/>" >"$tree/release/fomod/$f.xml"; done
echo 1.1.0 >"$tree/release/version"
echo "MIT" >"$tree/LICENSE"
# shellcheck disable=SC2059
printf "## [Unreleased]\n\n- A fix.\n\n$older" >"$tree/CHANGELOG.md"
out=$(SOURCE_DATE_EPOCH=315532800 "$tree/scripts/make-release.sh" "$tree/dist" "$tree/release" 2>&1)
rc=$?
[ "$rc" -ne 0 ] || fail "make-release.sh: exit 0 with items under Unreleased and no 1.1.0 section"
[ ! -e "$tree/dist/Talvane-1.1.0.zip" ] || fail "make-release.sh wrote the archive all the same"
grep -qF 'CHANGELOG.md line 3: "- A fix." is under "## [Unreleased]"' <<<"$out" || fail "make-release.sh said: $out"
grep -qF 'CHANGELOG.md has no section "## [1.1.0] - YYYY-MM-DD"' <<<"$out" || fail "make-release.sh said: $out"
# shellcheck disable=SC2059
printf "$release" >"$tree/CHANGELOG.md"
out=$(SOURCE_DATE_EPOCH=315532800 "$tree/scripts/make-release.sh" "$tree/dist" "$tree/release" 2>&1)
[ -f "$tree/dist/Talvane-1.1.0.zip" ] || fail "make-release.sh wrote no archive with a good changelog: $out"
# A refused release also takes away the archive of an earlier run, which no longer matches.
# shellcheck disable=SC2059
printf "## [Unreleased]\n\n- A fix.\n\n$release" >"$tree/CHANGELOG.md"
SOURCE_DATE_EPOCH=315532800 "$tree/scripts/make-release.sh" "$tree/dist" "$tree/release" >/dev/null 2>&1 &&
  fail "make-release.sh: exit 0 with items under Unreleased"
[ ! -e "$tree/dist/Talvane-1.1.0.zip" ] || fail "make-release.sh refused but left the earlier archive"

[ $failures -eq 0 ] || exit 1
echo "ok: ${#cases[@]} changelogs judged; make-release.sh refuses a changelog without this release"
