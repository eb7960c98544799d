#!/usr/bin/env bash
# Builds and runs every test twice: a release build (with the statically linked
# program) and a debug build under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
status=0
failed_in=()

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
# This run includes the appliance booted in a qemu virtual machine (label "vm").
(cd build && ctest --output-on-failure -j "$jobs") || { status=1; failed_in+=(build); }

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
(cd build-asan && ctest --output-on-failure -j "$jobs") || { status=1; failed_in+=(build-asan); }

# A failure is said again at the very end, where a reader of only the last
# lines sees it: each failed test run once more on its own with its output
# (one that passes then still failed the run above), then the list of them.
for dir in "${failed_in[@]}"; do
	cp "$dir/Testing/Temporary/LastTestsFailed.log" "$dir/failed.list" 2>/dev/null || echo "(no list)" >"$dir/failed.list"
	echo "=== $dir: the failed tests once more, one at a time"
	(cd "$dir" && ctest --rerun-failed --output-on-failure -j 1) || true
done
for dir in "${failed_in[@]}"; do
	echo "=== $dir: tests that failed in the full run"
	cat "$dir/failed.list"
done

exit $status
