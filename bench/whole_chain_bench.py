#!/usr/bin/env python3
"""Whole-chain benchmark: a desktop recording through Lumavex against a direct screen recorder.

An Xvfb display of 1920x1080 plays the sender's numbered test pattern full screen (ffplay, looping
a pre-encoded clip at the run's rate), so that both movies can be judged by the numbered pictures
they hold. For each WxH@FPS, side by side in one run:
- Lumavex: the one command `lumavex-cli record Bench --screen --seconds S` with the settings as they
  come (the resolution setting at its default, the whole display, for 1920x1080; "2", half, for
  960x540; only fps_value written), which starts lumavex-mirror on the display at the movie's size
  and rate; the microphone is a tone, and the finished movie is exported;
- reference: ffmpeg -f x11grab encoding with the sender's own screen-encoder settings (ultrafast,
  zerolatency, High with the 8x8 transform, a key frame a second, w*h*fps*0.1 bit/s, bilinear
  scaling) and AAC, into one movie: the same capture and encoding the sender does.
Both record SECONDS seconds. Printed: the engine's mode line; the numbered pictures in each movie
(distinct numbers and numbers missing between the first and last, by lumavex-moviecheck; target:
Lumavex at least as many); CPU seconds of the whole chain (lumavex-cli with the sender it starts,
export included) against ffmpeg's (target: at most 0.8x); and the peak memory of lumavex-cli.

Usage: whole_chain_bench.py BUILD_DIR [WxH@FPS ...]   (default 1920x1080@30 1920x1080@60)
Environment: SECONDS_TO_RECORD (60), BENCH_DISPLAY (:97), CLIP_CACHE (/tmp/lumavex-bench-clips).
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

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


def numbered(build, movie):
    """lumavex-moviecheck's report of the numbered pictures in a movie ("missing" as a count)."""
    out = subprocess.run([os.path.join(build, "Tools/lumavex-moviecheck/lumavex-moviecheck"), "--json", movie],
                         capture_output=True, text=True).stdout
    report = json.loads(out) if out.strip() else {"distinct": 0, "missing": [], "pictures": 0}
    if isinstance(report.get("missing"), list):
        report["missing"] = len(report["missing"])
    return report


def numbered_clip(build, cache, fps, seconds):
    """The sender's numbered test pattern at the display's size, pre-encoded once per rate."""
    clip = os.path.join(cache, f"numbered-{SCREEN}-{fps}-{seconds}.h264")
    if not os.path.exists(clip):
        subprocess.run([os.path.join(build, "bench/bench_numbered_clip"), clip, SCREEN, str(fps), str(seconds * fps)],
                       check=True)
    return clip


def start_display(display):
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", SCREEN + "x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(2)
    return xvfb


def start_player(display, clip, fps):
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    w, h = SCREEN.split("x")
    return subprocess.Popen(["ffplay", "-v", "error", "-an", "-loop", "0", "-noborder", "-left", "0", "-top", "0",
                             "-x", w, "-y", h, "-framerate", str(fps), "-f", "h264", clip], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_lumavex(build, home, display, size, fps, seconds):
    cli = os.path.join(build, "Tools/lumavex-cli/lumavex-cli")
    env = dict(os.environ, LUMAVEX_HOME=home, LUMAVEX_DISPLAY_SIZE=SCREEN, DISPLAY=display,
               LUMAVEX_AUDIO_INPUT="lavfi:sine=frequency=440:sample_rate=44100")
    # The settings as they come: only the rate, and the half size where the run asks for it.
    subprocess.run([cli, "defaults", "write", "fps_value", "-int", str(fps)], env=env, check=True, capture_output=True)
    if size != SCREEN:
        subprocess.run([cli, "defaults", "write", "resolution_key", "-string", "2"], env=env, check=True,
                       capture_output=True)
    cli_time = os.path.join(home, "cli.time")
    log = open(os.path.join(home, "cli.err"), "w")
    # The sender is lumavex-cli's child, waited for by it: its CPU is in lumavex-cli's figures.
    engine = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", cli_time, cli, "record", "Bench", "--screen",
                             "--seconds", str(seconds)], env=env, stdout=subprocess.PIPE, stderr=log, text=True)
    log.close()
    with open(os.path.join(home, "cli.err")) as f:
        mode = [l.strip() for l in f if "the mirrored stream" in l]
    lines = engine.stdout.splitlines()
    movie = lines[-1] if lines and engine.returncode == 0 else ""
    cpu, peak = timed_file(cli_time)
    return movie, cpu, peak, mode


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
    runs = sys.argv[2:] or ["1920x1080@30", "1920x1080@60"]
    seconds = int(os.environ.get("SECONDS_TO_RECORD", "60"))
    display = os.environ.get("BENCH_DISPLAY", ":97")
    cache = os.environ.get("CLIP_CACHE", "/tmp/lumavex-bench-clips")
    os.makedirs(cache, exist_ok=True)
    xvfb = start_display(display)
    try:
        for run in runs:
            size, fps = run.split("@")
            fps = int(fps)
            print(f"{run}: encoding the numbered clip (once) ...", flush=True)
            # Longer than a recording, and played from its start for each side: no number comes twice.
            clip = numbered_clip(build, cache, fps, seconds + 15)
            print(f"{run}: load average before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores", flush=True)
            with tempfile.TemporaryDirectory(prefix="lumavex-chain-") as home:
                player = start_player(display, clip, fps)
                time.sleep(3)
                try:
                    movie, chain, peak, mode = run_lumavex(build, home, display, size, fps, seconds)
                finally:
                    player.terminate()
                    player.wait()
                player = start_player(display, clip, fps)
                time.sleep(3)
                try:
                    reference, reference_cpu = run_reference(home, display, size, fps, seconds)
                finally:
                    player.terminate()
                    player.wait()
                ours, theirs = numbered(build, movie) if movie else {}, numbered(build, reference)
                print(f"{run}: {'; '.join(mode) or 'no movie'}")
                print(f"{run}: numbered pictures {ours.get('distinct', 0)} (missing {ours.get('missing', 0)}) vs "
                      f"ffmpeg {theirs['distinct']} (missing {theirs['missing']}): "
                      f"{ours.get('distinct', 0) / max(theirs['distinct'], 1):.3f}x, target >= 1x")
                print(f"{run}: CPU s {chain:.1f} (lumavex-cli with its sender) vs ffmpeg {reference_cpu:.1f} "
                      f"({chain / reference_cpu:.2f}x, target <= 0.8x)")
                print(f"{run}: lumavex-cli peak memory {peak / 1024:.0f} MB", flush=True)
                print(f"{run}: load average after: {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
