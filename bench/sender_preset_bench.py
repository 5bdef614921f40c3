#!/usr/bin/env python3
"""Which libx264 preset the mirroring sender can afford: each preset encodes full-motion content
with the sender's settings (High, CABAC, no B-frames, a key frame every fps pictures, average bit
rate w*h*11.4) at each size and rate, and the figures are printed beside the decoding of the same
clip alone, which every run includes:

- encode CPU: CPU seconds of the encoder per second of video (the run's minus the decode-only
  run's); a live sender also captures, converts and sends, and the video player and the engine
  share the same two cores, so a preset is taken only while this stays below BUDGET (default 1.0);
- encode fps: pictures per wall-clock second of the whole run (decoding included).

Usage: sender_preset_bench.py [WxH@FPS ...]   (default 960x540@30 1920x1080@30 1920x1080@60)
Environment: BENCH_SECONDS (default 10), BUDGET (default 1.0), CLIP_CACHE (default /tmp/lumavex-bench-clips).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from motion_clip import motion_clip  # noqa: E402

PRESETS = ["ultrafast", "superfast", "veryfast"]


def timed(argv):
    """(CPU seconds, wall seconds) of one run of argv."""
    result = subprocess.run(["/usr/bin/time", "-f", "%U %S %e"] + argv, capture_output=True, text=True, check=True)
    user, system, wall = result.stderr.strip().splitlines()[-1].split()
    return float(user) + float(system), float(wall)


def x264_arguments(preset, w, h, fps):
    params = "scenecut=0:cabac=1" + (":8x8dct=1" if preset == "ultrafast" else "")
    return ["-c:v", "libx264", "-preset", preset, "-profile:v", "high", "-bf", "0", "-g", str(fps),
            "-keyint_min", str(fps), "-b:v", str(int(w * h * 11.4)), "-x264-params", params, "-threads", "2"]


def main():
    runs = sys.argv[1:] or ["960x540@30", "1920x1080@30", "1920x1080@60"]
    seconds = int(os.environ.get("BENCH_SECONDS", "10"))
    budget = float(os.environ.get("BUDGET", "1.0"))
    cache = os.environ.get("CLIP_CACHE", "/tmp/lumavex-bench-clips")
    os.makedirs(cache, exist_ok=True)
    print(f"{'size@fps':<14} {'preset':<10} {'encode CPU s/s':>14} {'fps':>7}  verdict")
    for run in runs:
        size, fps = run.split("@")
        fps = int(fps)
        w, h = (int(v) for v in size.split("x"))
        clip = motion_clip(cache, size, fps, seconds)
        decode_cpu, decode_wall = timed(["ffmpeg", "-v", "error", "-threads", "2", "-i", clip, "-f", "null", "-"])
        print(f"{run:<14} {'(decode)':<10} {decode_cpu / seconds:>14.2f} {seconds * fps / decode_wall:>7.0f}")
        chosen = None
        for preset in PRESETS:
            cpu, wall = timed(["ffmpeg", "-v", "error", "-threads", "2", "-i", clip]
                              + x264_arguments(preset, w, h, fps) + ["-f", "null", "-"])
            encode = (cpu - decode_cpu) / seconds
            fits = encode <= budget
            if fits:
                chosen = preset
            print(f"{run:<14} {preset:<10} {encode:>14.2f} {seconds * fps / wall:>7.0f}  "
                  f"{'fits' if fits else 'over budget'}", flush=True)
        print(f"{run:<14} chosen: {chosen or 'none fits; ultrafast'}")


if __name__ == "__main__":
    sys.exit(main())
