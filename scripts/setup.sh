#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing.
# Like the build steps, each package step prints one line; apt-get's output goes to build/logs/
# and is printed only when the step fails. With nothing missing it prints nothing at all.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
logs=$(dirname "$here")/build/logs

# Grouped by what needs them; a new package goes into its group (or a line of its own).
packages=(
  cmake make g++ git
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  clang lld llvm
  wine64 wine
  libxbyak-dev libsimpleini-dev
  googletest libgtest-dev libbenchmark-dev
  libxml2-utils zip python3
  chromium
  locales
)
# The MSVC-built code corpus comes from npm packages; a Node.js that brings its own npm needs none.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
"$here/quiet.sh" "set-up: update the package lists" "$logs/setup-apt-update.log" \
  "${as_root[@]}" apt-get update
"$here/quiet.sh" "set-up: install ${missing[*]}" "$logs/setup-apt-install.log" \
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
