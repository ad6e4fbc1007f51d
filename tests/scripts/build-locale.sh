#!/usr/bin/env bash
# Builds a UTF-8 locale into a folder of the tests' own, for LOCPATH: a fresh machine may have no
# locale but C.UTF-8, and none is installed or changed.
#   build-locale.sh FOLDER LOCALE (ja_JP, say: FOLDER/ja_JP.UTF-8 is made unless it is there)
set -u
folder=$1 locale=$2
mkdir -p "$folder"
[ -f "$folder/$locale.UTF-8/LC_CTYPE" ] && exit 0
# Tests in other locales, or in the same one, may build theirs at the same time.
staging=$(mktemp -d "$folder/.build.XXXXXX")
localedef -i "$locale" -f UTF-8 "$staging/$locale.UTF-8" >/dev/null 2>&1
[ -f "$staging/$locale.UTF-8/LC_CTYPE" ] || { echo "FAIL: localedef could not build $locale.UTF-8"; rm -rf "$staging"; exit 1; }
mv -T "$staging/$locale.UTF-8" "$folder/$locale.UTF-8" 2>/dev/null || true
rm -rf "$staging"
