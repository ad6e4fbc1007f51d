#!/usr/bin/env bash
# make bench: the rule benchmarks (native), then the scan benchmark of each build natively and
# as a Windows program under Wine, over a code image cut from Wine's own DLLs.
set -eu
cd "$(dirname "$0")/.."
image=build/bench/code-image.bin
bench/code-image.sh "$image"

for b in build/native/bench/bench_talvane build/native/bench/bench_talvaneae; do "$b"; done

status=0
for build in talvane talvaneae; do
  echo
  build/native/bench/bench_scan_$build "$image" . || status=1
  echo
  TALVANE_WINE_ROOT=$PWD/build/windows/wine scripts/wine-run.sh build/windows/bench/bench_scan_$build.exe \
    "Z:$PWD/$image" "Z:$PWD" || status=1
done
exit $status
