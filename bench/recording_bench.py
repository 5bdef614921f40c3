#!/usr/bin/env python3
"""Recording benchmark: lumavex-cli records a real-time mirroring session from lumavex-mirror for
SECONDS seconds at WxH and FPS, and the figures are printed:

- pictures appended per second of recording (repeats included) and new pictures per second;
- pictures the sender sent that never reached the movie (target: none);
- CPU seconds of lumavex-cli per recorded second, and the reference's: the ffmpeg CLI encoding
  the same clip paced in real time (-re) with the same encoder settings, run right after, as a ratio;
- peak memory of lumavex-cli (target: below 400 MB);
- time from the stop (SIGINT) to the finished movie's path.

The sender sends a pre-encoded clip (--file) paced in real time: live x264 encoding at 1170x2532
and 60 fps cannot keep up on these 2-core machines beside the receiver's decoder and the
engine's encoder. Usage: recording_bench.py BUILD_DIR WxH FPS [SECONDS]
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time


def encode_clip(path, size, fps, seconds):
    w, h = size.split("x")
    rate = int(int(w) * int(h) * fps * 0.1)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate={fps}",
                    "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "8x8dct=1",
                    "-profile:v", "high", "-bf", "0", "-g", str(fps), "-b:v", str(rate), "-pix_fmt", "yuv420p",
                    path], check=True)


def cpu_seconds(pid):
    """user + system CPU of a live process, from /proc (clock ticks)."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_reference(clip, size, fps):
    """ffmpeg -re encoding the clip as the engine's writer does (x264, average bit rate w*h*11.4)."""
    w, h = (int(v) for v in size.split("x"))
    large = w * h > 1920 * 1080
    out = clip + ".reference.mov"
    started = time.monotonic()
    result = subprocess.run(
        ["/usr/bin/time", "-f", "%U %S %M", "ffmpeg", "-v", "error", "-y", "-re", "-i", clip, "-c:v", "libx264",
         "-preset", "ultrafast" if large else "superfast", "-x264-params", "8x8dct=1" if large else "",
         "-bf", "0", "-g", str(fps), "-b:v", str(int(w * h * 11.4)), out],
        capture_output=True, text=True)
    wall = time.monotonic() - started
    user, system, peak = result.stderr.strip().splitlines()[-1].split()
    os.remove(out)
    return float(user) + float(system), wall, int(peak)


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    build, size, fps = sys.argv[1], sys.argv[2], int(sys.argv[3])
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    cli = os.path.join(build, "Tools/lumavex-cli/lumavex-cli")
    sender = os.path.join(build, "Tools/lumavex-mirror/lumavex-mirror")

    with tempfile.TemporaryDirectory(prefix="lumavex-bench-") as home:
        clip = os.path.join(home, "clip.mp4")
        print(f"encoding a {seconds + 10} s clip at {size}@{fps} for the sender ...", flush=True)
        encode_clip(clip, size, fps, seconds + 10)

        env = dict(os.environ, LUMAVEX_HOME=home, LUMAVEX_DISPLAY_SIZE=size,
                   LUMAVEX_AUDIO_INPUT="lavfi:sine=frequency=440:sample_rate=44100")
        # Full capture size (any resolution value other than "0".."3") at the benchmark's rate.
        for key, kind, value in (("resolution_key", "-string", "full"), ("fps_value", "-int", str(fps)),
                                 ("system_sound_switch", "-bool", "NO")):
            subprocess.run([cli, "defaults", "write", key, kind, value], env=env, check=True,
                           stdout=subprocess.DEVNULL)

        recorder = subprocess.Popen([cli, "record", "Bench"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
        mirror = None
        lines = []
        stop_sent = None
        path_seen = None
        cpu_at_stop = None
        peak = 0
        for line in recorder.stdout:
            line = line.rstrip("\n")
            lines.append(line)
            if line.startswith("port ") and mirror is None:
                mirror = subprocess.Popen([sender, "--to", f"127.0.0.1:{line[5:]}", "--file", clip],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if line.startswith(f"recording {seconds} s") and stop_sent is None:
                peak = peak_kib(recorder.pid)
                cpu_at_stop = cpu_seconds(recorder.pid)
                stop_sent = time.monotonic()
                recorder.send_signal(signal.SIGINT)
            if line.startswith("/"):
                path_seen = time.monotonic()
                peak = max(peak, peak_kib(recorder.pid))
                cpu_total = cpu_seconds(recorder.pid)
        recorder.wait()
        sent = None
        if mirror:
            mirror.wait(timeout=60)
            match = re.search(r"sent (\d+) frames in ([\d.]+) s", mirror.stderr.read())
            sent = int(match.group(1)) if match else None
        if recorder.returncode != 0 or path_seen is None:
            print("the recording failed:\n" + "\n".join(lines))
            return 1

        stats = next(l for l in lines if l.startswith("frames appended"))
        appended, received, in_movie = (int(v) for v in re.findall(r"\d+", stats))
        duration = float(re.search(r"duration ([\d.]+)", "\n".join(lines)).group(1))

        print(f"\nrecording {size} at {fps} fps for {seconds} s (recorded {duration:.2f} s)")
        print(f"  pictures appended per second: {appended / duration:.1f} (new pictures {in_movie / duration:.1f})")
        print(f"  pictures sent {sent}, received {received}, in the movie {in_movie}; "
              f"sent but not in the movie: {sent - in_movie if sent is not None else 'unknown'}")
        print(f"  CPU seconds per recorded second: {cpu_at_stop / duration:.3f} while recording, "
              f"{cpu_total / duration:.3f} with the finish and export")
        print(f"  peak memory: {peak / 1024:.0f} MB")
        print(f"  stop to finished movie: {path_seen - stop_sent:.2f} s")

        ref_cpu, ref_wall, ref_peak = run_reference(clip, size, fps)
        ref_seconds = seconds + 10
        print(f"  reference ffmpeg -re x264 of the same clip: {ref_cpu / ref_seconds:.3f} CPU s per second, "
              f"peak {ref_peak / 1024:.0f} MB, {ref_wall:.1f} s wall for the {ref_seconds} s clip")
        print(f"  pace: lumavex-cli {in_movie / duration:.1f} new pictures per second, the reference "
              f"{ref_seconds * fps / ref_wall:.1f} pictures per second (the machine's encoding capacity now)")
        print(f"  ratio lumavex-cli / ffmpeg CPU per second: {(cpu_at_stop / duration) / (ref_cpu / ref_seconds):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
