#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and
# runs each one, starting from its seed corpus.
#   FUZZ_SECONDS=n   how long each target runs (default: 30)
#   BUILD_DIR=dir    build folder (default: build-fuzz)
#   FUZZ_TARGETS     the targets to run, space-separated (default: all)
#   WERROR=1         treat warnings in our own code as errors
# Inputs the fuzzer finds worth keeping go to build-fuzz/corpus/<target>/; an
# input that breaks a check is saved as build-fuzz/crash-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
build_dir=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
werror=OFF
if [ "${WERROR:-0}" = 1 ]; then werror=ON; fi
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DDOI_HARVEST_FUZZ=ON -DDOI_HARVEST_WERROR="$werror"
cmake --build "$build_dir"

targets=${FUZZ_TARGETS:-$(cd fuzz/corpus && echo *)}
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in $targets; do
  echo "fuzzing $target for ${seconds}s" >&2
  work="$build_dir/corpus/$target"
  mkdir -p "$work"
  # The first folder collects new inputs; the seeds are read only.
  "$build_dir/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build_dir/" -print_final_stats=1 "$work" "fuzz/corpus/$target"
done
