#!/bin/sh
# Runs the media benchmarks (encoding capacity and export time, each against the ffmpeg CLI)
# from a build tree: bench/run-media-bench.sh [build dir, default build]
set -eu
build=${1:-build}
cmake --build "$build" --target lumavex_bench_encode lumavex_bench_export -j2
"$build/bench/lumavex_bench_encode"
"$build/bench/lumavex_bench_export"
