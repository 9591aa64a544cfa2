#!/usr/bin/env bash
# Fuzzes the image readers for about a minute: fuzz_driver mutates the committed image
# fixtures and seeds of its own, and runs fuzz_read_image of the given (sanitizer) build on
# each input in its own process. Exits non-zero on any signal, sanitizer report or hang.
# Usage: bash scripts/fuzz.sh <build-dir> [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bash scripts/fuzz.sh <build-dir> [seconds]}
seconds=${2:-50}
cmake --build "$build" --target fuzz_read_image fuzz_driver -j"$(nproc)" >/dev/null
exec "$build/fuzz/fuzz_driver" --reader "$build/fuzz/fuzz_read_image" \
  --seeds tests/fixtures/images --out "$build/fuzz-out" --seconds "$seconds"
