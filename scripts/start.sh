#!/usr/bin/env bash
# Installs what building and running need, builds the program (no tests, no
# benchmarks), and starts DOI Harvest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DDOI_HARVEST_TESTS=OFF -DDOI_HARVEST_BENCH=OFF
cmake --build build --target doi-harvest
exec build/bin/doi-harvest "$@"
