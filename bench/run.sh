#!/usr/bin/env bash
# make bench: the rule benchmarks (native), the stub paths of both simulated games under Wine
# (bench/stub-bench.sh), then the scan benchmark of each build natively and as a Windows program
# under Wine, on code of two compilers: Wine's own DLLs (GCC) and MSVC-built code from npm
# (bench/code-image.sh). Ends with every "scan:" line again, under the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/bench
log=build/bench/scan.log
: > "$log"
echo "machine load at the start: $(uptime)"

for b in build/native/bench/bench_talvane build/native/bench/bench_talvaneae; do "$b"; done

status=0
echo
echo "Stub paths under Wine (game code -> patch -> stub -> rule -> back), unpatched game first, and"
echo "the heap a reload keeps:"
bench/stub-bench.sh || status=1
for corpus in wine msvc; do
  image=build/corpora/$corpus.bin
  bench/code-image.sh "$corpus" "$image"
  for build in talvane talvaneae; do
    echo
    build/native/bench/bench_scan_$build "$image" . "$corpus" | tee -a "$log" || status=1
    echo
    TALVANE_WINE_ROOT=$PWD/build/windows/wine scripts/wine-run.sh build/windows/bench/bench_scan_$build.exe \
      "Z:$PWD/$image" "Z:$PWD" "$corpus" | tee -a "$log" || status=1
  done
done

echo
echo "Signature search, every build, corpus and path (machine load at the end: $(uptime)):"
grep '^scan:' "$log" | sed 's/^scan: /  /'
exit $status
