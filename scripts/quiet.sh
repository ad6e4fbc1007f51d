#!/usr/bin/env bash
# Runs one build step with its output kept in a log file: one line when it succeeds; when it
# fails, the log in full (less make's directory lines) and the step's exit code.
#   quiet.sh <label> <log file> <command...>
set -u
label=$1 log=$2
shift 2
mkdir -p "$(dirname "$log")"
start=$SECONDS
if "$@" >"$log" 2>&1; then
  printf '  %-44s done in %ds\n' "$label" $((SECONDS - start))
  exit 0
else
  rc=$?
  printf '  %-44s FAILED (exit %d); its output (%s):\n' "$label" "$rc" "$log"
  grep -Ev '^g?make(\[[0-9]+\])?: (Entering|Leaving) directory' "$log"
  exit "$rc"
fi
