#!/usr/bin/env bash
# The desktop-sound benchmark: a sound server of its own (PipeWire, WirePlumber and its PulseAudio
# interface on a private runtime folder and session bus, a null output as the default) playing a
# 1 kHz tone, and lumavex_bench_desktop_sound recording its monitor for SECONDS (default 60) beside
# ffmpeg doing the same to AAC. Needs the build (build/ or $BUILD_DIR) and the packages of
# scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${1:-60}
cmake --build "$build" -j2 --target lumavex_bench_desktop_sound >/dev/null

runtime=$(mktemp -d /tmp/lumavex-sound-bench-XXXXXX)
chmod 700 "$runtime"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime PULSE_RUNTIME_PATH=$runtime/pulse
unset PULSE_SERVER LUMAVEX_DESKTOP_AUDIO_INPUT
dbus-daemon --session --nofork --nopidfile --address="unix:path=$runtime/bus" >/dev/null 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
until [ -S "$runtime/bus" ]; do sleep 0.1; done
pipewire >"$runtime/pipewire.log" 2>&1 &
pids+=($!)
wireplumber >"$runtime/wireplumber.log" 2>&1 &
pids+=($!)
pipewire-pulse >"$runtime/pipewire-pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl load-module module-null-sink sink_name=lumavex_bench_out >/dev/null
pactl set-default-sink lumavex_bench_out
ffmpeg -nostdin -v error -re -f lavfi -i sine=frequency=1000:sample_rate=48000 -t $((seconds + 60)) \
  -f pulse -device default desktop-tone &
pids+=($!)
until [ -n "$(pactl list short sink-inputs)" ]; do sleep 0.1; done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/lumavex_bench_desktop_sound" "$seconds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
