#!/usr/bin/env bash
# Installs what is missing, builds, and starts DOI Harvest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target doi-harvest
exec build/bin/doi-harvest "$@"
