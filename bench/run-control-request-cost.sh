#!/usr/bin/env bash
# Builds the control-request cost benchmark (optimised) and runs it over the control-request fuzz
# corpus (checked in, and what scripts/fuzz.sh kept in build-fuzz), beside an ordinary SETUP
# captured from lumavex-mirror. Exit status 1 when a request costs more than 10 ms or 1 MiB above it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMAVEX_WITH_UI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 2 --target bench_control_request_cost
inputs=(fuzz/corpus/control_request)
[ -d build-fuzz/corpus/control_request ] && inputs+=(build-fuzz/corpus/control_request)
"$build/bench/bench_control_request_cost" fuzz/corpus/control_request/lumavex-mirror-3-SETUP "${inputs[@]}"
