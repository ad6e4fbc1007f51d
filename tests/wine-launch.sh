# Sourced by the end-to-end scripts.
#
# wine_launch_failed RC OUTPUT_FILE...: true when a run of the simulated game ended with the
# failure code RC and left every one of its output files empty. The game writes a line before
# anything of its own can fail (a usage or self-check line, the host's line, the plugin's first
# log lines), so such a run never reached the game: Wine failed to launch it.
wine_launch_failed() {
  local rc=$1 f
  shift
  [ "$rc" != 0 ] || return 1
  for f in "$@"; do [ -s "$f" ] && return 1; done
  return 0
}
