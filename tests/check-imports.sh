#!/usr/bin/env bash
# Fails when a DLL imports anything but the system libraries every Windows installation has.
set -euo pipefail
objdump=$1 dll=$2
imports=$("$objdump" -p "$dll" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
[ -n "$imports" ] || { echo "no import table read from $dll"; exit 1; }
allowed='^(kernel32|user32|advapi32|shell32|shlwapi|version|msvcrt|ole32|api-ms-win-crt-[a-z0-9-]+)\.dll$'
bad=$(echo "$imports" | grep -Ev "$allowed" || true)
echo "imports of $(basename "$dll"):" $imports
if [ -n "$bad" ]; then echo "not a Windows system library:" $bad; exit 1; fi
