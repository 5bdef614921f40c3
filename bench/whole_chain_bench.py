#!/usr/bin/env python3
"""Whole-chain benchmark: a desktop recording through Lumavex against a direct screen recorder.

An Xvfb display of 1920x1080 plays full-motion video (ffplay, looping a Mandelbrot zoom). For each
WxH@FPS, side by side in one run:
- Lumavex: lumavex-cli record with the display size 1920x1080 and the resolution setting that
  gives WxH (whole or half), and lumavex-mirror --x11 --size WxH --fps FPS mirroring the display
  at the movie's size, so that the engine keeps the stream as it arrives; the microphone is a tone,
  and the finished movie is exported;
- reference: ffmpeg -f x11grab encoding with the sender's own screen-encoder settings (ultrafast,
  zerolatency, High with the 8x8 transform, a key frame a second, w*h*fps*0.1 bit/s, bilinear
  scaling) and AAC, into one movie: the sender's work, with the engine's left out of it.
Both record SECONDS seconds. Printed: pictures in each movie (target: Lumavex at least 0.98x),
CPU seconds of the whole chain (sender + engine, export included) against ffmpeg's (target: at
most 1.1x), and the engine's peak memory (target: at most 100 MB), each with the load average at
the time.

Usage: whole_chain_bench.py BUILD_DIR [WxH@FPS ...]   (default 1920x1080@60 960x540@30)
Environment: SECONDS_TO_RECORD (60), BENCH_DISPLAY (:97), CLIP_CACHE (/tmp/lumavex-bench-clips).
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from motion_clip import motion_clip  # noqa: E402

SCREEN = "1920x1080"


def screen_encoder_options(w, h, fps):
    """The sender's screen encoder (Tools/lumavex-mirror/screen_encoder.cpp), so that both sides
    encode alike: libx264 ultrafast tuned for zero latency (no look-ahead, slice threads), High
    profile with the 8x8 transform, no B-frames, a key frame every second, an average bit rate of
    w*h*fps*0.1 (at least 200 kbit/s), libx264's own thread count; pictures scaled bilinearly."""
    return ["-vf", f"scale={w}:{h}:flags=bilinear", "-c:v", "libx264", "-preset", "ultrafast",
            "-tune", "zerolatency", "-profile:v", "high", "-bf", "0", "-g", str(fps),
            "-b:v", str(max(int(w * h * fps * 0.1), 200000)), "-x264-params", "8x8dct=1", "-pix_fmt", "yuv420p"]


def load_average():
    with open("/proc/loadavg") as f:
        return "load " + " ".join(f.read().split()[0:3])


def timed_file(path):
    """(CPU seconds, peak KiB) from a `/usr/bin/time -f "%U %S %M" -o path` record."""
    with open(path) as f:
        user, system, peak = f.read().strip().splitlines()[-1].split()
    return float(user) + float(system), int(peak)


def pictures(movie):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", movie], capture_output=True, text=True).stdout
    return int(out.strip().split(",")[0] or 0)


def start_display(display):
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", SCREEN + "x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(2)
    return xvfb


def start_player(display, clip):
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    w, h = SCREEN.split("x")
    return subprocess.Popen(["ffplay", "-v", "error", "-an", "-loop", "0", "-noborder", "-left", "0", "-top", "0",
                             "-x", w, "-y", h, clip], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_lumavex(build, home, display, size, fps, seconds):
    cli = os.path.join(build, "Tools/lumavex-cli/lumavex-cli")
    sender = os.path.join(build, "Tools/lumavex-mirror/lumavex-mirror")
    env = dict(os.environ, LUMAVEX_HOME=home, LUMAVEX_DISPLAY_SIZE=SCREEN, DISPLAY=display,
               LUMAVEX_AUDIO_INPUT="lavfi:sine=frequency=440:sample_rate=44100")
    resolution = {SCREEN: "4", "960x540": "2"}[size]  # "2" halves the display, "4" keeps it whole
    for key, kind, value in (("resolution_key", "-string", resolution), ("fps_value", "-int", str(fps))):
        subprocess.run([cli, "defaults", "write", key, kind, value], env=env, check=True, capture_output=True)
    cli_time, sender_time = os.path.join(home, "cli.time"), os.path.join(home, "sender.time")
    log = open(os.path.join(home, "cli.err"), "w")
    engine = subprocess.Popen(["/usr/bin/time", "-f", "%U %S %M", "-o", cli_time, cli, "record", "Bench"], env=env,
                              stdout=subprocess.PIPE, stderr=log, text=True)
    port = None
    for line in engine.stdout:
        m = re.match(r"port (\d+)", line)
        if m:
            port = m.group(1)
            break
    mirror = subprocess.Popen(["/usr/bin/time", "-f", "%U %S %M", "-o", sender_time, sender, "--to",
                               "127.0.0.1:" + port, "--x11", "--size", size, "--fps", str(fps)], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    # The recording starts when the first picture comes: time it from there.
    for line in engine.stdout:
        if line.startswith("recording 0 s"):
            break
    time.sleep(seconds)
    # /usr/bin/time ignores SIGINT itself: the stop goes to the program it runs.
    with open(f"/proc/{engine.pid}/task/{engine.pid}/children") as children:
        os.kill(int(children.read().split()[0]), signal.SIGINT)
    lines = engine.stdout.read().splitlines()
    engine.wait()
    mirror.wait(timeout=60)
    log.close()
    with open(os.path.join(home, "cli.err")) as f:
        mode = [l.strip() for l in f if "the mirrored stream" in l]
    movie = lines[-1] if lines else ""
    engine_cpu, engine_peak = timed_file(cli_time)
    sender_cpu, _ = timed_file(sender_time)
    return movie, engine_cpu, sender_cpu, engine_peak, mode


def run_reference(home, display, size, fps, seconds):
    w, h = (int(v) for v in size.split("x"))
    out = os.path.join(home, "reference.mov")
    reference_time = os.path.join(home, "reference.time")
    subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", reference_time, "ffmpeg", "-v", "error", "-y",
                    "-f", "x11grab", "-framerate", str(fps), "-video_size", SCREEN, "-i", display,
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", str(seconds)]
                   + screen_encoder_options(w, h, fps) + ["-c:a", "aac", "-b:a", "96k", out], check=True)
    cpu, peak = timed_file(reference_time)
    return out, cpu


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    runs = sys.argv[2:] or ["1920x1080@60", "960x540@30"]
    seconds = int(os.environ.get("SECONDS_TO_RECORD", "60"))
    display = os.environ.get("BENCH_DISPLAY", ":97")
    cache = os.environ.get("CLIP_CACHE", "/tmp/lumavex-bench-clips")
    os.makedirs(cache, exist_ok=True)
    print("making the full-motion clip (once) ...", flush=True)
    clip = motion_clip(cache, SCREEN, 60, 20)
    print(f"{load_average()} before, on {os.cpu_count()} cores", flush=True)
    xvfb = start_display(display)
    player = start_player(display, clip)
    time.sleep(3)
    try:
        for run in runs:
            size, fps = run.split("@")
            fps = int(fps)
            with tempfile.TemporaryDirectory(prefix="lumavex-chain-") as home:
                movie, engine_cpu, sender_cpu, peak, mode = run_lumavex(build, home, display, size, fps, seconds)
                reference, reference_cpu = run_reference(home, display, size, fps, seconds)
                ours, theirs = pictures(movie), pictures(reference)
                chain = engine_cpu + sender_cpu
                load = load_average()
                print(f"{run}: {'; '.join(mode)}")
                print(f"{run}: pictures {ours} vs ffmpeg {theirs} ({ours / max(theirs, 1):.3f}x, target >= 0.98x) "
                      f"({load})")
                print(f"{run}: CPU s {chain:.1f} (sender {sender_cpu:.1f} + engine {engine_cpu:.1f}) vs ffmpeg "
                      f"{reference_cpu:.1f} ({chain / reference_cpu:.2f}x, target <= 1.1x) ({load})")
                print(f"{run}: sender alone {sender_cpu:.1f} CPU s vs ffmpeg {reference_cpu:.1f} "
                      f"({sender_cpu / reference_cpu:.2f}x: the same capture and encoding) ({load})")
                print(f"{run}: engine peak memory {peak / 1024:.0f} MB (target <= 100 MB) ({load})", flush=True)
    finally:
        player.terminate()
        player.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
