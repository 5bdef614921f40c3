#!/usr/bin/env bash
# The whole-chain benchmark: a 1920x1080 Xvfb display plays the numbered test pattern;
# `lumavex-cli record NAME --screen` records it with the settings as they come, side by side with
# ffmpeg -f x11grab + x264 + AAC at the same size, rate and bit rate, 60 s each at 1920x1080@30 and
# 1920x1080@60 (or the WxH@FPS given; 960x540 is the half-size setting). Both movies are judged by
# their numbered pictures. Needs the build (build/ or $BUILD_DIR), dbus and avahi, Xvfb, ffplay and
# the ffmpeg CLI. About 6 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bash scripts/start-services.sh >/dev/null
cmake --build "$build" -j2 --target lumavex-cli lumavex-mirror lumavex-moviecheck bench_numbered_clip >/dev/null
python3 bench/whole_chain_bench.py "$build" "$@"
