#!/usr/bin/env bash
# Builds the pull-throughput benchmark (optimised) and runs it: the host's frame pull against
# FFmpeg's decoder doing the same job from memory with the same threads, on the same generated
# 1170x2532 60 fps clip. Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMAVEX_WITH_UI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 2 --target bench_pull_throughput
mkdir -p "$build/bench-work"
"$build/bench/bench_pull_throughput" "$build/bench-work" "${RUNS:-3}"
