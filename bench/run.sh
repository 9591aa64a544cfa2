#!/usr/bin/env bash
# The benchmark command: builds the tool and its benchmarks in build-bench, then prints one table
# of the matching kernels' terms per second beside OpenCV's brute-force matcher on the same
# sizes, and the wall time, cpu/wall and peak memory of default colour and gray runs on the
# bench/data pair. Machines and runs differ: compare the ratios within one table.
set -euo pipefail
cd "$(dirname "$0")/.."
python=/usr/bin/python3
if ! "$python" -c 'import cv2' 2>/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y python3-opencv >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target Corvane bench_Corvane >/dev/null
"$python" bench/table.py build-bench
