#!/usr/bin/env bash
# start: create the private prefix and start one persistent wineserver for the test run.
# stop:  stop that wineserver.
set -u
root=${TALVANE_WINE_ROOT:?}
export WINEPREFIX="$root/prefix" HOME="$root/home" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$HOME"
case "${1:-}" in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1 || exit 1
      # wineboot leaves its own server running for a few seconds; wait for it to go.
      wineserver -w
    fi
    # Detached from the test runner's pipes, or ctest would wait for the server to end. A server
    # left persistent by an earlier run of the same build folder serves this run as well.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    # Wine's background services start with the first program and live as long as the server.
    # Started here, they hold no test's output pipe open (ctest would wait on it).
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
