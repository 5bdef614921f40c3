#!/usr/bin/env python3
"""Recording benchmark: lumavex-cli records a real-time mirroring session from lumavex-mirror for
SECONDS seconds at WxH and FPS, and the figures are printed:

- pictures in the movie per second of recording, and new (distinct) pictures per second, both
  counted by lumavex-moviecheck from the finished movie;
- pictures the sender sent that are not in the movie (target: none), from the movie's numbers:
  before its first picture, after its last, and missing in between;
- CPU seconds per recorded second and per picture in the movie of lumavex-cli, whole process
  (start to exit, finish and export included), and of the reference: one ffmpeg process doing the
  same job on the same clip, paced in real time (-re), with a tone encoded beside it as the
  microphone, into a QuickTime movie; both measured the same way (the kernel's rusage of the
  ended process), and their ratios;
- peak memory of both (the same rusage) and their ratio, and, when given, the goals for the
  engine's CPU per picture (as a ratio to the reference) and its peak memory, each marked met or
  not met;
- where the engine's CPU went, by thread name (sampled from /proc while it records), and its
  minor page faults per picture (fresh picture memory shows up there);
- time from the stop (SIGINT) to the finished movie's path;
- for decode-and-encode, the machine's capacity for that work: the reference without -re,
  pictures per second of wall time.

Both of the engine's paths are measured, each against the reference that does its work:
pass-through (the movie at the stream's size: the stream is recorded as it arrives) against an
ffmpeg stream copy, and decode-and-encode (the movie at half the stream's size: every picture is
decoded, scaled and encoded) against an ffmpeg that decodes with the receiver's slice threads,
scales bilinearly and encodes with the writer's settings and threads. The engine's own line
naming its path is printed, and a run that took the other path fails. Every figure is printed
with the load average at the time.

The sender sends a pre-encoded clip of its numbered test pattern (--file) paced in real time:
live x264 encoding at 1170x2532 and 60 fps cannot keep up on these 2-core machines beside the
receiver's decoder and the engine's encoder.
Usage: recording_bench.py BUILD_DIR WxH FPS [SECONDS [pass-through,decode-and-encode]]
                          [--goal-cpu-per-picture RATIO] [--goal-peak-mb MB]
"""
import argparse
import glob
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The movie writer's choices (Platform/Media/MovieWriter/MovieWriter.cpp, Lumavex/RecordingSettings.cpp):
# libx264, 4:2:0, average bit rate w*h*11.4, a key frame every second and only then (no scene cuts),
# no B-frames, High profile with CABAC; above 1920x1088 the ultrafast preset with the 8x8 transform,
# else superfast; one encoding thread per core; the track's time scale is the frame rate.
LARGE_PICTURE_AREA = 1920 * 1088


def writer_encoder_options(width, height, fps):
    large = width * height > LARGE_PICTURE_AREA
    params = "scenecut=0:bframes=0:cabac=1" + (":8x8dct=1" if large else "")
    return ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", str(round(width * height * 11.4)),
            "-g", str(fps), "-keyint_min", str(fps), "-bf", "0", "-preset", "ultrafast" if large else "superfast",
            "-profile:v", "high", "-x264-params", params, "-threads", str(os.cpu_count()),
            "-video_track_timescale", str(fps)]


def make_clip(build, size, fps, seconds):
    """The sender's numbered test pattern, pre-encoded as the sender would encode it live; kept in
    BUILD_DIR/bench/clips for the next run until the program that makes it is rebuilt."""
    program = os.path.join(build, "bench/bench_numbered_clip")
    folder = os.path.join(build, "bench/clips")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"numbered-{size}-{fps}fps-{seconds}s.mp4")
    if os.path.exists(path) and os.path.getmtime(path) > os.path.getmtime(program):
        print(f"the {seconds} s numbered clip at {size}@{fps} from an earlier run: {path}", flush=True)
        return path
    print(f"encoding a {seconds} s numbered clip at {size}@{fps} for the sender ...", flush=True)
    raw = path + ".h264"
    made = path + ".part.mp4"
    subprocess.run([program, raw, size, str(fps), str(seconds * fps)], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-r", str(fps), "-i", raw, "-c:v", "copy", made], check=True)
    os.remove(raw)
    os.replace(made, path)
    return path


def wait_with_usage(process, faults=None):
    """Waits for a child; (exit status, CPU seconds, peak resident KiB) from the kernel's rusage,
    and its minor page faults in faults["minor"] when a dictionary is given."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if faults is not None:
        faults["minor"] = usage.ru_minflt
    return process.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


class ThreadCpu:
    """Samples the CPU seconds of each thread of a running process from /proc until it ends; the
    last sample of every thread, summed by thread name, is where its CPU went. Threads that a
    library starts take the name of the thread that started them."""

    def __init__(self, pid):
        self.pid = pid
        self.seconds = {}  # thread id -> (name, CPU seconds)
        self.ticks = os.sysconf("SC_CLK_TCK")
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while os.path.exists(f"/proc/{self.pid}/task"):
            for task in glob.glob(f"/proc/{self.pid}/task/*/stat"):
                try:
                    with open(task) as f:
                        stat = f.read()
                except OSError:
                    continue  # the thread ended between the listing and the read
                name = stat[stat.index("(") + 1:stat.rindex(")")]
                fields = stat[stat.rindex(")") + 2:].split()
                self.seconds[task] = (name, (int(fields[11]) + int(fields[12])) / self.ticks)
            time.sleep(0.25)

    def total(self):
        """CPU seconds of the whole process now (its threads, ended ones included)."""
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / self.ticks

    def by_name(self):
        self.thread.join()
        totals = {}
        for name, seconds in self.seconds.values():
            totals[name] = totals.get(name, 0) + seconds
        return sorted(totals.items(), key=lambda item: -item[1])


def load_average():
    """The load average over the last 1, 5 and 15 minutes, as /proc/loadavg gives it."""
    with open("/proc/loadavg") as f:
        return "load " + " ".join(f.read().split()[0:3])


# The engine's two paths and what the reference does in their place: pass-through records the
# stream as it arrives when the movie has the stream's size (the reference copies the stream);
# any other size decodes and encodes every picture (the reference decodes with the receiver's
# slice threads, scales bilinearly as the writer does and encodes with the writer's settings).
MODES = {
    "pass-through": {"resolution": "full", "mode_line": "as it arrives"},
    "decode-and-encode": {"resolution": "2", "mode_line": "decoding and encoding"},
}


def movie_size(size, mode):
    w, h = (int(v) for v in size.split("x"))
    if MODES[mode]["resolution"] == "2":
        w, h = w / 2, h / 2
    # The encoder's even sizes (evenEncoderDimension): rounded down to even.
    return int(w) // 2 * 2, int(h) // 2 * 2


def run_reference(clip, size, fps, seconds, mode, paced):
    """One ffmpeg process doing the engine's job on the clip in that mode; (CPU s, peak KiB, wall s)."""
    handle, out = tempfile.mkstemp(prefix="lumavex-bench-reference-", suffix=".mov")
    os.close(handle)
    threads = str(os.cpu_count())
    if mode == "pass-through":
        video = ["-c:v", "copy"]
        decoder = []
    else:
        w, h = movie_size(size, mode)
        video = ["-vf", f"scale={w}:{h}:flags=bilinear"] + writer_encoder_options(w, h, fps)
        decoder = ["-thread_type", "slice", "-threads", threads]
    command = ["ffmpeg", "-v", "error", "-nostdin", "-y"] + (["-re"] if paced else []) + decoder + [
        "-t", str(seconds), "-i", clip,
        "-f", "lavfi", "-t", str(seconds), "-i", "sine=frequency=440:sample_rate=44100",
        "-map", "0:v", "-map", "1:a"] + video + ["-c:a", "aac",
        "-movflags", "frag_keyframe+empty_moov+default_base_moof", out]
    started = time.monotonic()
    reference = subprocess.Popen(command)
    status, cpu, peak = wait_with_usage(reference)
    wall = time.monotonic() - started
    if status != 0:
        raise RuntimeError("the reference ffmpeg failed: " + " ".join(command))
    os.remove(out)
    return cpu, peak, wall


def record(build, home, clip, size, fps, seconds, mode, run=0):
    """lumavex-cli records the sender's clip in that mode; the figures, or None when it failed."""
    cli = os.path.join(build, "Tools/lumavex-cli/lumavex-cli")
    sender = os.path.join(build, "Tools/lumavex-mirror/lumavex-mirror")
    checker = os.path.join(build, "Tools/lumavex-moviecheck/lumavex-moviecheck")
    env = dict(os.environ, LUMAVEX_HOME=os.path.join(home, f"{mode}-{run}"), LUMAVEX_DISPLAY_SIZE=size,
               LUMAVEX_AUDIO_INPUT="lavfi:sine=frequency=440:sample_rate=44100")
    for key, kind, value in (("resolution_key", "-string", MODES[mode]["resolution"]),
                             ("fps_value", "-int", str(fps)), ("system_sound_switch", "-bool", "NO")):
        subprocess.run([cli, "defaults", "write", key, kind, value], env=env, check=True,
                       stdout=subprocess.DEVNULL)

    log = open(os.path.join(home, f"{mode}-{run}.log"), "w+")
    recorder = subprocess.Popen([cli, "record", "Bench"], env=env, stdout=subprocess.PIPE, stderr=log, text=True)
    threads = ThreadCpu(recorder.pid)
    faults = {}
    mirror = None
    lines = []
    stop_sent = None
    cpu_at_stop = None
    path_seen = None
    for line in recorder.stdout:
        line = line.rstrip("\n")
        lines.append(line)
        if line.startswith("port ") and mirror is None:
            mirror = subprocess.Popen([sender, "--to", f"127.0.0.1:{line[5:]}", "--file", clip],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if line.startswith(f"recording {seconds} s") and stop_sent is None:
            stop_sent = time.monotonic()
            cpu_at_stop = threads.total()
            recorder.send_signal(signal.SIGINT)
        if line.startswith("/"):
            path_seen = time.monotonic()
    status, cpu, peak = wait_with_usage(recorder, faults)
    sent = None
    if mirror:
        mirror.wait(timeout=60)
        match = re.search(r"sent (\d+) frames in ([\d.]+) s", mirror.stderr.read())
        sent = int(match.group(1)) if match else None
    log.seek(0)
    diagnostics = log.read()
    mode_lines = [l for l in diagnostics.splitlines() if "the mirrored stream" in l]
    if status != 0 or path_seen is None:
        print("the recording failed:\n" + "\n".join(lines) + "\n" + diagnostics)
        return None
    if not mode_lines or MODES[mode]["mode_line"] not in mode_lines[0]:
        print(f"the engine did not take the {mode} path: {mode_lines}")
        return None
    check = json.loads(subprocess.run([checker, "--json", lines[-1]], check=True, capture_output=True,
                                      text=True).stdout)
    return {"cpu": cpu, "peak": peak, "sent": sent, "check": check, "stop": path_seen - stop_sent,
            "mode_line": mode_lines[0], "load": load_average(), "threads": threads.by_name(),
            "after_stop": cpu - cpu_at_stop if cpu_at_stop is not None else None,
            "faults": faults["minor"]}


def report(ours, size, fps, seconds, mode, clip):
    """Prints the figures of one recording and runs the reference beside it; the CPU-per-picture
    ratio and the engine's peak memory in MB."""
    check = ours["check"]
    duration = check["duration"]
    in_movie = check["distinct"]
    cpu, peak, sent = ours["cpu"], ours["peak"], ours["sent"]
    print(f"\n{mode}: recording {size} at {fps} fps for {seconds} s (the movie lasts {duration:.2f} s)")
    print(f"  the engine: {ours['mode_line']}")
    print(f"  in the movie: {check['pictures']} pictures, {check['pictures'] / duration:.1f} per second; "
          f"{in_movie} different ones, {in_movie / duration:.1f} per second; "
          f"{check['pictures'] - check['numbered']} unreadable, {check['out_of_order']} out of order")
    if sent is not None and check["first"] is not None:
        print(f"  pictures sent {sent} (numbers 0 to {sent - 1}), in the movie {check['first']} to "
              f"{check['last']}; sent but not in the movie: {sent - in_movie} "
              f"({check['first']} before its first, {sent - 1 - check['last']} after its last, sent after the stop "
              f"included, {check['missing_count']} missing in between)")
    else:
        print(f"  sent but not in the movie: not known (sender reported {sent}, movie numbers "
              f"{check['first']}..{check['last']})")
    print(f"  lumavex-cli, whole process: {cpu / duration:.3f} CPU s per recorded second, "
          f"peak memory {peak / 1024:.0f} MB; stop to finished movie {ours['stop']:.2f} s ({ours['load']})")
    if ours["after_stop"] is not None:
        print(f"  of its CPU, {ours['after_stop']:.2f} s came after the stop (the last pictures, the finish, the merge "
              f"and the export)")
    print("  lumavex-cli CPU s by thread: " + ", ".join(f"{name} {cpu_s:.1f}" for name, cpu_s in ours["threads"][:8] if cpu_s >= 0.05))
    print(f"  lumavex-cli minor page faults: {ours['faults']}, {ours['faults'] / max(check['pictures'], 1):.0f} per picture "
          f"in the movie")

    ref_cpu, ref_peak, _ = run_reference(clip, size, fps, seconds, mode, paced=True)
    what = ("copying the clip's stream" if mode == "pass-through"
            else "decoding the clip with slice threads, scaling it and encoding it with the writer's settings")
    print(f"  reference, one ffmpeg -re process {what} beside the tone's AAC for {seconds} s: "
          f"{ref_cpu / seconds:.3f} CPU s per second, peak memory {ref_peak / 1024:.0f} MB ({load_average()})")
    # Per second is the figure that matters in real time, but a recorder that fell behind and
    # recorded fewer pictures looks cheap by it: per picture recorded is the like-for-like one.
    ours_per_picture = cpu / max(check["pictures"], 1)
    ref_per_picture = ref_cpu / (seconds * fps)
    print(f"  ratio lumavex-cli / ffmpeg: CPU per recorded second {(cpu / duration) / (ref_cpu / seconds):.2f}, "
          f"CPU per picture in the movie {ours_per_picture / ref_per_picture:.2f} "
          f"({ours_per_picture * 1000:.1f} ms against {ref_per_picture * 1000:.1f} ms), "
          f"peak memory {peak / ref_peak:.2f}")
    return ours_per_picture / ref_per_picture, peak / 1024


def summarize(mode, results, goals):
    """The runs' figures together: the median CPU-per-picture ratio and the highest peak memory,
    held against the goals given; False when one was not met."""
    ratios = sorted(ratio for ratio, _ in results)
    median_ratio = statistics.median(ratios)
    peak_mb = max(peak for _, peak in results)
    if len(results) > 1:
        print(f"\n{mode}, {len(results)} runs: CPU per picture against the reference "
              f"{', '.join(f'{r:.3f}' for r in ratios)} (median {median_ratio:.3f}); highest peak memory {peak_mb:.0f} MB")
    met = True
    if goals.get("cpu_per_picture") is not None:
        ok = median_ratio <= goals["cpu_per_picture"]
        met = met and ok
        print(f"  goal: CPU per picture at most {goals['cpu_per_picture']:.2f}x the reference's: "
              f"{'met' if ok else 'NOT met'} ({median_ratio:.3f}x{', the median' if len(results) > 1 else ''})")
    if goals.get("peak_mb") is not None:
        ok = peak_mb <= goals["peak_mb"]
        met = met and ok
        print(f"  goal: peak memory at most {goals['peak_mb']:.0f} MB: {'met' if ok else 'NOT met'} ({peak_mb:.0f} MB)")
    return met


def capacity(clip, size, fps, seconds, mode):
    """The machine's capacity for the decode-and-encode work: the reference unpaced."""
    _, _, wall = run_reference(clip, size, fps, seconds, mode, paced=False)
    print(f"  the machine's capacity for this work (the reference unpaced): "
          f"{seconds * fps / wall:.1f} pictures per second of wall time ({fps} needed) ({load_average()})")


def main():
    parser = argparse.ArgumentParser(description="The recording benchmark (see the module's text).")
    parser.add_argument("build")
    parser.add_argument("size", help="WxH of the stream")
    parser.add_argument("fps", type=int)
    parser.add_argument("seconds", type=int, nargs="?", default=60)
    parser.add_argument("modes", nargs="?", default=",".join(MODES), help="pass-through,decode-and-encode")
    parser.add_argument("--goal-cpu-per-picture", type=float, help="the engine's CPU per picture, at most this ratio")
    parser.add_argument("--goal-peak-mb", type=float, help="the engine's peak memory, at most this many MB")
    parser.add_argument("--runs", type=int, default=1,
                        help="recordings per mode, each with its reference right after it; the goals take "
                             "the median ratio and the highest peak")
    args = parser.parse_args()
    build, size, fps, seconds = args.build, args.size, args.fps, args.seconds
    modes = args.modes.split(",")
    goals = {"cpu_per_picture": args.goal_cpu_per_picture, "peak_mb": args.goal_peak_mb}

    with tempfile.TemporaryDirectory(prefix="lumavex-bench-") as home:
        clip = make_clip(build, size, fps, seconds + 10)
        failed = False
        for mode in modes:
            results = []
            for run in range(args.runs):
                ours = record(build, home, clip, size, fps, seconds, mode, run)
                if ours is None:
                    failed = True
                    continue
                results.append(report(ours, size, fps, seconds, mode, clip))
            if results and not summarize(mode, results, goals):
                failed = True
            if results and mode != "pass-through":
                capacity(clip, size, fps, seconds, mode)
        print(f"  on {os.cpu_count()} cores; {load_average()} at the end")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
