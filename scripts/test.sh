#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   BUILD_DIR=dir   build folder (default: build)
#   SANITIZE=1      build with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
sanitize=OFF
if [ "${SANITIZE:-0}" = 1 ]; then sanitize=ON; fi
cmake -S . -B "$build_dir" -G Ninja -DDOI_HARVEST_SANITIZE="$sanitize"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j2
