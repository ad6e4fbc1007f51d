#!/usr/bin/env bash
# Runs one Windows program under Wine with the test run's private prefix and home folder.
# The prefix lives under the build folder (TALVANE_WINE_ROOT, set by ctest); it is created on
# first use. A persistent wineserver, started by the wine_start fixture, keeps start-up fast.
set -u
root=${TALVANE_WINE_ROOT:-$(pwd)/wine}
export WINEPREFIX="$root/prefix"
export HOME="$root/home"
# Wine's own error lines stay on (a whole test run writes none): when Wine itself fails to start a
# program, the test's output says why instead of ending without a word.
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$HOME"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi
exec wine "$@"
