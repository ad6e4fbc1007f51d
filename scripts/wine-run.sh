#!/usr/bin/env bash
# Runs one Windows program under Wine with the test run's private prefix and home folder.
# The prefix lives under the build folder (TALVANE_WINE_ROOT, set by ctest); it is created on
# first use. A persistent wineserver, started by the wine_start fixture, keeps start-up fast.
# The program's standard error is passed on when it has ended.
set -u
root=${TALVANE_WINE_ROOT:-$(pwd)/wine}
export WINEPREFIX="$root/prefix"
export HOME="$root/home"
# Wine's own error lines stay on (a whole test run writes none): when Wine itself fails to start a
# program, the test's output says why instead of ending without a word.
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine spells Unix file names in the locale's character set: in the POSIX locale (no LANG, as in a
# bare container or a cron job) it can open or make no name outside ASCII, and the tests use such
# names. Wine then runs in C.UTF-8, which Debian's C library always has.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
unset DISPLAY
mkdir -p "$HOME"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi

# Debian's Wine starts without a preloader, so Wine claims the addresses that Windows keeps for
# itself only after Linux has laid out the new process. Now and then the address of the shared
# user data page (0x7FFE0000) is taken by then: Wine ends at start-up, before the program has run
# a single instruction, with exit code 1 and the error line below (seen in one of ten runs of the
# suite at full parallelism; silent while Wine's error lines were off). That failure, and no other,
# is tried again; each retry is noted on standard error and in retries.log beside the prefix.
start_failure='wine: failed to map the shared user data'
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$err"' EXIT
for attempt in 1 2 3 4; do
  wine "$@" 2>"$err"
  rc=$?
  if [ "$rc" -eq 1 ] && [ "$attempt" -lt 4 ] && grep -q "$start_failure" "$err"; then
    note="wine-run: Wine failed to start $1 ($(grep -m1 -o "$start_failure.*" "$err")); starting it again"
    echo "$note" >&2
    echo "$(date -u '+%F %T') $note" >>"$root/retries.log"
    continue
  fi
  cat "$err" >&2
  # A program that dies of an exception (a page fault, say) ends with code 0 under this Wine, once
  # its debugger has printed the backtrace: a crashed test would pass.
  if [ "$rc" -eq 0 ] && grep -q '^wine: Unhandled ' "$err"; then
    echo "wine-run: $1 ended by an unhandled exception" >&2
    rc=1
  fi
  exit "$rc"
done
