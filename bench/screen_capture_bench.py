#!/usr/bin/env python3
"""Desktop capture cost: `lumavex-mirror --x11` against `ffmpeg -f x11grab` with libx264, side by side.

On an Xvfb screen of 1920x1080 (display :84 unless --display), two desktops:
  - full motion: ffplay plays a generated 60 fps video (testsrc2) full screen;
  - still: a black desktop with a digital clock (xclock) that changes once a second.
The pictures each side sent or encoded are printed beside the CPU time: the sender sends a
picture only when the screen changed, so on a machine too busy for ffplay to keep 60 fps it
sends fewer, which the figures then show.
For each desktop and each encoding (1920x1080@60 and 960x540@30) the sender mirrors into a
lumavex-receiver announcing that size and rate, and ffmpeg grabs the same screen and encodes it
at the same size, rate and preset (ultrafast, High profile, no B-frames, GOP = rate, the same
bit rate) into the null muxer. Each side runs alone for --seconds; the two alternate, --rounds
times, and the CPU seconds (user + system, from the process's own accounting) per second of
capture are compared as medians. Targets: full motion at most 1.0x ffmpeg, still at most 0.1x.

usage: screen_capture_bench.py BUILD_DIR [--seconds S] [--rounds N] [--display :N]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

SCREEN = "1920x1080"
ENCODINGS = [("1920x1080", 60), ("960x540", 30)]


def cpu_seconds(argv, env=None, stdout=subprocess.DEVNULL):
    """Runs argv to the end: (CPU seconds it used, wall seconds, its stderr)."""
    start = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    err = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        sys.stderr.write(f"{argv[0]} failed ({process.returncode}): {err}\n")
    return usage.ru_utime + usage.ru_stime, time.monotonic() - start, err


def start_receiver(build, size, fps):
    receiver = subprocess.Popen([f"{build}/Tools/lumavex-receiver/lumavex-receiver", "--name",
                                 f"lumavex-capture-bench-{os.getpid()}", "--size", size, "--fps", str(fps)],
                                stdout=subprocess.PIPE, text=True)
    line = receiver.stdout.readline()
    if not line.startswith("port "):
        raise SystemExit("the receiver printed no port")
    return receiver, int(line.split()[1])


def run_sender(build, display, size, fps, seconds):
    receiver, port = start_receiver(build, size, fps)
    try:
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        cpu, _, err = cpu_seconds([f"{build}/Tools/lumavex-mirror/lumavex-mirror", "--to", f"127.0.0.1:{port}",
                                   "--x11", "--seconds", str(seconds), "--linger", "0"], env=env)
    finally:
        receiver.terminate()
        receiver.wait()
    match = re.search(r"sent (\d+) frames", err)
    return cpu / seconds, int(match.group(1)) if match else -1


def run_ffmpeg(display, size, fps, seconds):
    width, height = size.split("x")
    rate = max(int(int(width) * int(height) * fps * 0.1), 200000)
    progress = tempfile.NamedTemporaryFile(mode="r", suffix=".progress")
    cpu, _, _ = cpu_seconds(["ffmpeg", "-v", "error", "-nostdin", "-progress", progress.name,
                             "-f", "x11grab", "-framerate", str(fps),
                             "-video_size", SCREEN, "-draw_mouse", "1", "-i", display, "-t", str(seconds),
                             "-vf", f"scale={width}:{height}", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                             "-preset", "ultrafast", "-x264-params", "8x8dct=1", "-profile:v", "high",
                             "-bf", "0", "-g", str(fps), "-b:v", str(rate), "-f", "null", "-"])
    frames = re.findall(r"^frame=(\d+)", progress.read(), re.M)
    return cpu / seconds, int(frames[-1]) if frames else -1


def start_desktop(kind, display):
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    if kind == "full motion":
        argv = ["ffplay", "-loglevel", "error", "-an", "-fs", "-f", "lavfi", "-i", f"testsrc2=size={SCREEN}:rate=60"]
    else:
        argv = ["xclock", "-digital", "-update", "1", "-geometry", "+800+500"]
    desktop = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    time.sleep(2)  # mapped and drawing
    return desktop


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--display", default=":84")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", f"{SCREEN}x24", "-br", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    results = []
    try:
        for kind, target in [("full motion", 1.0), ("still", 0.1)]:
            desktop = start_desktop(kind, args.display)
            try:
                for size, fps in ENCODINGS:
                    ours, theirs, sent, encoded = [], [], [], []
                    for round_ in range(args.rounds):
                        # Alternate who goes first, so a load that comes and goes hits both.
                        order = [0, 1] if round_ % 2 == 0 else [1, 0]
                        for side in order:
                            if side == 0:
                                cpu, frames = run_sender(build, args.display, size, fps, args.seconds)
                                ours.append(cpu)
                                sent.append(frames)
                            else:
                                cpu, frames = run_ffmpeg(args.display, size, fps, args.seconds)
                                theirs.append(cpu)
                                encoded.append(frames)
                    ratio = statistics.median(ours) / statistics.median(theirs)
                    results.append((kind, f"{size}@{fps}", ours, theirs, ratio, target))
                    # Per picture as well: where the desktop changes less often than the rate
                    # (a busy machine, a slow player), CPU per second alone flatters the sender.
                    ours_per = statistics.median(c * args.seconds / max(n, 1) for c, n in zip(ours, sent))
                    theirs_per = statistics.median(c * args.seconds / max(n, 1) for c, n in zip(theirs, encoded))
                    print(f"{kind:12} {size}@{fps}: CPU ms per picture: sender {ours_per * 1000:.1f}, "
                          f"ffmpeg {theirs_per * 1000:.1f} ({ours_per / theirs_per:.2f}x)", flush=True)
                    print(f"{kind:12} {size}@{fps}: sender {statistics.median(ours):.3f} CPU s/s "
                          f"{[round(v, 3) for v in ours]} ({sent} pictures sent), ffmpeg x11grab {statistics.median(theirs):.3f} "
                          f"{[round(v, 3) for v in theirs]} ({encoded} pictures encoded): {ratio:.3f}x (target <= {target}x)", flush=True)
            finally:
                desktop.kill()  # ffplay leaves SIGTERM to its event loop, which may not look
                desktop.wait()
    finally:
        xvfb.terminate()
        xvfb.wait()
    failed = [r for r in results if r[4] > r[5]]
    print("all within target" if not failed else f"{len(failed)} over target")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
