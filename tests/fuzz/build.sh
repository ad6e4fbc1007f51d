#!/bin/sh
# Builds the fuzz targets natively with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and writes their seed inputs:
#
#   tests/fuzz/build.sh [OUT]          (OUT defaults to build/fuzz)
#   cd OUT && ./config_load_fuzz -dict=../../tests/fuzz/talvane_ini.dict -max_total_time=600 \
#       corpus_load seeds ../../tests/fuzz/corpus
#
# config_load_fuzz and config_rewrite_fuzz take Talvane.dll's loader, check_page_fuzz runs
# talvane-check (TalvaneAE.dll's build, as it ships). An input holds Talvane.ini, then optionally
# the line ";;custom;;" and Talvane_custom.ini (FuzzSupport.h). The native build replays the seeds
# and corpus/ once under its own sanitizers (fuzz_replay_* in ctest).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/fuzz}
mkdir -p "$out"
flags="-std=c++17 -g -O2 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -ffp-contract=off -I$root -I$here"
sources=$(ls "$root"/common/*.cpp "$root"/config/*.cpp "$root"/rules/*.cpp "$root"/address/*.cpp \
  "$root"/skse64_common/FreeSpace.cpp | grep -v '_win\.cpp$')
pids=
for target in config_load_fuzz config_rewrite_fuzz check_page_fuzz; do
  case $target in
    check_page_fuzz)
      extra="-DTALVANE_AE=1 -Dmain=talvane_check_main -DTALVANE_VERSION=\"fuzz\" $root/tools/talvane_check.cpp $root/tools/ProgressionPage.cpp" ;;
    *) extra="-DTALVANE_AE=0" ;;
  esac
  echo "fuzz: building $target"
  # shellcheck disable=SC2086
  clang++ $flags "$here/$target.cpp" $sources $extra -o "$out/$target" &
  pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
python3 "$here/make_seeds.py" "$root" "$out/seeds"
exit $status
