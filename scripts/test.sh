#!/usr/bin/env bash
# Builds and runs every test: the Release suite, the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrent code under ThreadSanitizer, and the reader fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")
bash scripts/fuzz.sh build-asan

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread >/dev/null
# The components whose code runs on several threads at once.
concurrent=(ThreadPool Diagnostics Tavix OrthogonalFrame SquaredEDT LocalFit Matching)
targets=()
for c in "${concurrent[@]}"; do targets+=("test_$c"); done
cmake --build build-tsan -j"$jobs" --target "${targets[@]}"
labels=$(IFS='|'; echo "${concurrent[*]}")
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" -L "^(${labels})\$")
