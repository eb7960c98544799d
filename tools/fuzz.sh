#!/usr/bin/env bash
# Builds the fuzz targets (clang 14, libFuzzer, AddressSanitizer and UBSan, in
# build-fuzz/) and runs one target or all of them for a while over their seed
# corpus. What a run finds, and the inputs it adds, go to a folder outside the
# tree (KORVANE_FUZZ_OUT, default /tmp/korvane-fuzz/<target>); nothing it
# writes lands in the repository.
#
#   bash tools/fuzz.sh <name|all> [seconds]     (default 1800 seconds each)
#
# "all" runs the targets one after another. A finding stops its target and
# leaves crash-*, leak-*, timeout-* or oom-* beside its log; once fixed, copy
# the input to fuzz/regressions/<name>/ so that the ordinary tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: bash tools/fuzz.sh <name|all> [seconds]" >&2
  exit 2
fi
target=$1
seconds=${2:-1800}
jobs=${KORVANE_JOBS:-3}
out_root=${KORVANE_FUZZ_OUT:-/tmp/korvane-fuzz}

names=()
if [ "$target" = all ]; then
  for f in fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    names+=("$n")
  done
else
  if [ ! -f "fuzz/${target}_fuzz.cpp" ]; then
    echo "no fuzz target named $target (fuzz/${target}_fuzz.cpp)" >&2
    exit 2
  fi
  names=("$target")
fi

bash tools/deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_all

status=0
for n in "${names[@]}"; do
  out="$out_root/$n"
  mkdir -p "$out/corpus"
  seeds=("fuzz/corpus/$n")
  [ -d "fuzz/regressions/$n" ] && seeds+=("fuzz/regressions/$n")
  # A dictionary beside the seeds helps a target through its magic strings.
  dict=()
  [ -f "fuzz/corpus/$n.dict" ] && dict=(-dict="fuzz/corpus/$n.dict")
  # Past 1 MiB libFuzzer cuts its inputs short unless told otherwise, and a
  # state cut short is refused before any of it is read (a Sega CD's is
  # bigger than that): the longest seed sets the limit then.
  len=()
  longest=$(find "${seeds[@]}" -type f -printf '%s\n' | sort -n | tail -n 1)
  [ "${longest:-0}" -gt 1048576 ] && len=(-max_len="$longest")
  echo "fuzzing $n for $seconds s; log and findings in $out"
  # New inputs go to the out-of-tree corpus (first folder); the seeds are read only.
  if ! ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/${n}_fuzz" "$out/corpus" "${seeds[@]}" \
       "${dict[@]}" "${len[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
       -print_final_stats=1 -artifact_prefix="$out/" >"$out/log" 2>&1; then
    echo "$n: finding in $out (see $out/log)" >&2
    status=1
  else
    echo "$n: nothing found"
  fi
done
exit $status
