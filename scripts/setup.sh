#!/usr/bin/env bash
# Installs what is missing, builds the tool in Release and runs it on the example images.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/Corvane ] && [ -f examples/scene.png ]; then
  ./build/Corvane --in examples/scene.png examples/scene-shifted.png:examples/other.png --verbose
fi
