#!/usr/bin/env bash
# scripts/setup.sh with a stand-in package manager on PATH (dpkg-query, apt-get, sudo) that says
# which packages are missing and writes screenfuls of output, as the real one does:
#   - nothing missing: no output at all, apt-get never called;
#   - two packages missing: one line per package step, apt-get's output only in build/logs/,
#     and a second run, with them installed, is silent again;
#   - apt-get install failing: the step's FAILED line, its log printed, a non-zero exit.
#   check_setup.sh <scripts folder>
set -u
scripts=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/check_setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A tree of its own, so that the logs go to its build/logs/.
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$scripts/setup.sh" "$scripts/quiet.sh" "$work/tree/scripts/"
export FAKE_STATE=$work/state
mkdir -p "$FAKE_STATE"

cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
pkg=${!#}
if grep -qxF -- "$pkg" "$FAKE_STATE/missing"; then
  echo "dpkg-query: no packages found matching $pkg" >&2
  exit 1
fi
printf 'install ok installed'
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $* (DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})" >>"$FAKE_STATE/calls"
for i in $(seq 1 200); do echo "Get:$i http://deb.debian.org/debian noise line $i"; done
echo "W: a warning on standard error" >&2
if [ "$1" = install ]; then
  [ -f "$FAKE_STATE/fail-install" ] && { echo "E: Unable to locate package $3"; exit 100; }
  shift 2
  for p in "$@"; do grep -vxF -- "$p" "$FAKE_STATE/missing" >"$FAKE_STATE/m" || true; mv "$FAKE_STATE/m" "$FAKE_STATE/missing"; done
fi
exit 0
FAKE
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

setup() {  # setup: the script's output (stdout and stderr) in $work/out, its exit code in $rc
  : >"$FAKE_STATE/calls"
  PATH="$work/bin:$PATH" env -u DEBIAN_FRONTEND "$work/tree/scripts/setup.sh" >"$work/out" 2>&1
  rc=$?
}
step_line='^  set-up: %s +done in [0-9]+s$'

# Everything installed.
: >"$FAKE_STATE/missing"
setup
[ $rc -eq 0 ] || fail "nothing missing: exit $rc"
[ ! -s "$work/out" ] || fail "nothing missing, yet it printed: $(head -n 3 "$work/out")"
[ ! -s "$FAKE_STATE/calls" ] || fail "nothing missing, yet apt-get ran: $(cat "$FAKE_STATE/calls")"

# Two missing.
printf 'zip\nlibxml2-utils\n' >"$FAKE_STATE/missing"
setup
[ $rc -eq 0 ] || fail "two missing: exit $rc"
# shellcheck disable=SC2059
if [ "$(wc -l <"$work/out")" -ne 2 ] ||
  ! sed -n 1p "$work/out" | grep -Eq "$(printf "$step_line" "update the package lists")" ||
  ! sed -n 2p "$work/out" | grep -Eq "$(printf "$step_line" "install libxml2-utils zip")"; then
  fail "two missing: not one line per package step:"
  cat "$work/out"
fi
printf '%s\n' "apt-get update (DEBIAN_FRONTEND=)" \
  "apt-get install -y libxml2-utils zip (DEBIAN_FRONTEND=noninteractive)" >"$work/want-calls"
cmp -s "$work/want-calls" "$FAKE_STATE/calls" || fail "apt-get was called as: $(cat "$FAKE_STATE/calls")"
for log in setup-apt-update setup-apt-install; do
  grep -q 'noise line 200' "$work/tree/build/logs/$log.log" 2>/dev/null || fail "build/logs/$log.log lacks apt-get's output"
done
setup
[ $rc -eq 0 ] && [ ! -s "$work/out" ] || fail "second run, all installed: exit $rc, output: $(head -n 3 "$work/out")"

# The install fails.
printf 'zip\n' >"$FAKE_STATE/missing"
touch "$FAKE_STATE/fail-install"
setup
[ $rc -ne 0 ] || fail "failed install: exit 0"
grep -Eq '^  set-up: install zip +FAILED \(exit 100\)' "$work/out" || fail "failed install: no FAILED line"
grep -qxF 'E: Unable to locate package zip' "$work/out" || fail "failed install: apt-get's output not printed"

if [ $failures -ne 0 ]; then
  echo "--- last output (its end)"; tail -n 20 "$work/out"
  exit 1
fi
echo "ok: silent when nothing is missing, one line per package step when something is, the log when a step fails"
