#!/usr/bin/env bash
# Installs what is missing (the test set included), builds, and runs every test.
#   BUILD_DIR=dir   build folder (default: build)
#   SANITIZE=1      build with AddressSanitizer and UndefinedBehaviorSanitizer
#   WERROR=1        treat warnings in our own code as errors
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
build_dir=${BUILD_DIR:-build}
sanitize=OFF
if [ "${SANITIZE:-0}" = 1 ]; then sanitize=ON; fi
werror=OFF
if [ "${WERROR:-0}" = 1 ]; then werror=ON; fi
cmake -S . -B "$build_dir" -G Ninja -DDOI_HARVEST_SANITIZE="$sanitize" -DDOI_HARVEST_WERROR="$werror" \
  -DDOI_HARVEST_TESTS=ON -DDOI_HARVEST_BENCH=ON
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j2
