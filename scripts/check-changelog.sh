#!/usr/bin/env bash
# Refuses a changelog that does not describe the release it ships in: it must have a section
# "## [<version>] - YYYY-MM-DD", and an "Unreleased" section, if any, must be empty (its items
# are in the release's binaries, so they belong in the release's section).
#   check-changelog.sh <CHANGELOG.md> <version>
set -u
changelog=$1 version=$2
[ -r "$changelog" ] || { echo "$changelog can't be read"; exit 1; }

awk -v version="$version" -v file="$(basename "$changelog")" '
  function heading_is_unreleased(line) {
    sub(/^##[ \t]+/, "", line)
    gsub(/[][]/, "", line)
    return tolower(line) ~ /^unreleased([ \t]|$)/
  }
  { sub(/\r$/, "") }
  /^## / {
    in_unreleased = heading_is_unreleased($0)
    if (in_unreleased) unreleased = $0
    if (index($0, "## [" version "] - ") == 1 && substr($0, length("## [" version "] - ") + 1) ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/)
      has_section = 1
    next
  }
  # Sub-headings ("### Added") of an empty section are no items.
  in_unreleased && !/^#/ && !/^[ \t]*$/ && !item_line { item_line = NR; item_text = $0 }
  END {
    bad = 0
    if (item_line) {
      printf "%s line %d: \"%s\" is under \"%s\", but this release holds it: move the items there into \"## [%s] - DATE\"\n", file, item_line, item_text, unreleased, version
      bad = 1
    }
    if (!has_section) {
      printf "%s has no section \"## [%s] - YYYY-MM-DD\" for this release\n", file, version
      bad = 1
    }
    exit bad
  }
' "$changelog"
