# Sourced by the end-to-end scripts.
#
# wine_launch_failed RC OUTPUT_FILE...: true when a run of the simulated game ended with the
# failure code RC and its output files hold nothing of the game's own: no line at all, or only
# Wine's error lines and wine-run.sh's notes. The game writes a line before anything of its own
# can fail (a usage or self-check line, the host's line, the plugin's first log lines), so such a
# run never reached the game: Wine failed to launch it.
wine_launch_failed() {
  local rc=$1 f
  shift
  [ "$rc" != 0 ] || return 1
  for f in "$@"; do
    grep -qvE "$wine_own_lines" "$f" 2>/dev/null && return 1
  done
  return 0
}
# Lines that Wine or wine-run.sh write, never the game.
wine_own_lines='^([0-9a-f]{4}:)?err:|^wine: |^wine-run: '
