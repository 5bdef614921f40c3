#!/usr/bin/env python3
"""Whole-pipeline streaming benchmark: lumavex-mirror -> receiver -> pulled pictures, on loopback.

A real-time stream (default 60 s of 1170x2532 at 60 fps) from `lumavex-mirror --test-pattern`
(or, with --pre-encoded, the same numbered pattern encoded first and sent with --file, still paced
in real time) into `lumavex-receiver --frames-md5`, which pulls and prints every decoded picture.
Measures:
  - frames sent (the sender's summary) against frames decoded (the receiver's "frames N");
  - how far each pulled picture lags the moment it was due, counted from the moment the sender's
    stream began (media time 0, just before its first packet; the sender prints it on the
    monotonic clock), so start-up latency counts;
  - the receiver's peak memory (VmHWM, read from /proc while it runs, and /usr/bin/time -v).
Reference, run side by side on the same clip: the ffmpeg CLI decoding it paced in real time
(-re) with the same decoding threads of the same kind (slice threads, one per core, as the
receiver's decoder) and the same per-picture md5. Like is set against like: the lag ratio is
taken over the pictures both delivered, each side timed from its own first picture out (the
reference's start-up is not seen), and the pictures the receiver dropped are printed beside it,
as a receiver that drops pictures to keep up would otherwise look faster than a lossless one.
Peak memory is set against the receiver's as a ratio. Every figure carries the load average.

usage: mirror_stream_bench.py BUILD_DIR [--seconds S] [--size WxH] [--fps N] [--pre-encoded]
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def child_pid(pid):
    """The one child of /usr/bin/time: the receiver itself."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            pids = children.read().split()
            return int(pids[0]) if pids else None
    except OSError:
        return None


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def encode_clip(build, path, size, fps, seconds):
    """The sender's numbered test pattern, pre-encoded as the sender encodes it live."""
    raw = path + ".h264"
    subprocess.run([os.path.join(build, "bench/bench_numbered_clip"), raw, size, str(fps),
                    str(int(seconds * fps))], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-r", str(fps), "-i", raw, "-c:v", "copy", path], check=True)
    os.remove(raw)


def load_average():
    with open("/proc/loadavg") as f:
        return "load " + " ".join(f.read().split()[0:3])


def lags_by_picture(arrivals, fps):
    """{picture index: lag} for (monotonic time, pts seconds) arrivals, timed from the first one
    out: the picture's index counts from the first picture's pts at `fps`."""
    if not arrivals:
        return {}
    now0, pts0 = arrivals[0]
    return {round((pts - pts0) * fps): (now - now0) - (pts - pts0) for now, pts in arrivals}


def run_reference(clip):
    """ffmpeg decoding the clip paced in real time (-re) with slice threads, its pictures timed as
    they come out, exactly as the receiver's: (arrivals, peak KiB, seconds)."""
    start = time.monotonic()
    ffmpeg = subprocess.Popen(["/usr/bin/time", "-v", "ffmpeg", "-v", "error", "-re", "-thread_type", "slice",
                               "-threads", str(os.cpu_count()), "-i", clip,
                               "-f", "framemd5", "-"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, bufsize=1)
    time_base, arrivals = 1.0, []
    for line in ffmpeg.stdout:
        now = time.monotonic()
        if line.startswith("#tb 0:"):
            num, den = line.split(":")[1].strip().split("/")
            time_base = int(num) / int(den)
            continue
        if not line.strip() or line.startswith("#"):
            continue
        arrivals.append((now, int(line.split(",")[1]) * time_base))
    err = ffmpeg.stderr.read()
    ffmpeg.wait()
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err)
    return arrivals, int(match.group(1)) if match else 0, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--size", default="1170x2532")
    parser.add_argument("--fps", type=int, default=60)
    parser.add_argument("--linger", type=float, default=1.0,
                        help="seconds of heartbeats the sender sends before its TEARDOWN")
    parser.add_argument("--pre-encoded", action="store_true",
                        help="encode the pattern first and send the clip with --file")
    args = parser.parse_args()
    receiver_bin = os.path.join(args.build_dir, "Tools/lumavex-receiver/lumavex-receiver")
    sender_bin = os.path.join(args.build_dir, "Tools/lumavex-mirror/lumavex-mirror")
    workdir = tempfile.mkdtemp(prefix="lumavex-bench-")
    clip = os.path.join(workdir, "pattern.mp4")
    if args.pre_encoded:
        encode_clip(args.build_dir, clip, args.size, args.fps, args.seconds)

    receiver = subprocess.Popen(["/usr/bin/time", "-v", receiver_bin, "--frames-md5", "--name",
                                 f"Lumavex-bench-{os.getpid()}", "--size", args.size, "--fps",
                                 str(args.fps)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
    port = None
    for line in receiver.stdout:
        if line.startswith("port "):
            port = int(line.split()[1])
            break
    if port is None:
        sys.exit("bench: the receiver printed no port: " + receiver.stderr.read())
    receiver_pid = None
    while receiver_pid is None:
        receiver_pid = child_pid(receiver.pid)

    source = ["--file", clip] if args.pre_encoded else ["--test-pattern", "--seconds", str(args.seconds)]
    sender = subprocess.Popen([sender_bin, "--to", f"127.0.0.1:{port}", "--linger", str(args.linger)] + source,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    # Watch the receiver's peak memory while it runs (VmHWM is gone once it has exited).
    peak = [0]
    watching = threading.Event()

    def watch():
        while not watching.wait(0.5):
            peak[0] = max(peak[0], peak_kib(receiver_pid))
    watcher = threading.Thread(target=watch, name="bench-vmhwm")
    watcher.start()

    pictures, arrivals = 0, []  # (monotonic time, pts in seconds) of each pulled picture
    frames_line = None
    sizes = set()

    def read_pictures():
        nonlocal pictures, frames_line
        for line in receiver.stdout:
            now = time.monotonic()
            fields = line.split()
            if line.startswith("frames "):
                frames_line = int(fields[1])
                return
            if len(fields) != 3:
                continue
            pts = int(fields[0]) / 1e6
            sizes.add(fields[1])
            arrivals.append((now, pts))
            pictures += 1
    reader = threading.Thread(target=read_pictures, name="bench-reader")
    reader.start()

    sender_err = sender.communicate()[1]
    # The sender has torn the stream down; let the receiver finish its output, or ask it to.
    reader.join(timeout=15)
    if reader.is_alive():
        os.kill(receiver_pid, signal.SIGTERM)
        reader.join(timeout=30)
    peak[0] = max(peak[0], peak_kib(receiver_pid))
    # The receiver ends by itself after "frames N"; /usr/bin/time then writes its figures. A
    # signal only for a receiver that does not end (it would reach /usr/bin/time, not the receiver).
    try:
        receiver.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.kill(receiver_pid, signal.SIGTERM)
        receiver.wait(timeout=30)
    receiver_err = receiver.stderr.read()
    watching.set()
    watcher.join()
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", receiver_err)
    time_peak = int(match.group(1)) if match else 0

    sent = re.search(r"sent (\d+) frames in ([\d.]+) s", sender_err)
    sent_frames = int(sent.group(1)) if sent else -1
    sent_seconds = float(sent.group(2)) if sent else float("nan")
    # Picture k was due (pts_k - pts_0) after the stream began; its lag is how much later it was
    # pulled (the first pulled picture is taken as media time 0).
    started = re.search(r"stream started at ([\d.]+) s on the monotonic clock", sender_err)
    lags = []
    if started and arrivals:
        t0, pts0 = float(started.group(1)), arrivals[0][1]
        lags = [(now - t0) - (pts - pts0) for now, pts in arrivals]

    print(f"stream: {args.size} at {args.fps} fps, {args.seconds:g} s, "
          f"{'pre-encoded clip via --file' if args.pre_encoded else 'live test pattern (x264 in the sender)'}")
    print(f"sender: sent {sent_frames} frames in {sent_seconds:.2f} s "
          f"({sent_frames / sent_seconds if sent_seconds else 0:.1f} fps)")
    print(f"receiver: {pictures} pictures pulled, 'frames {frames_line}', sizes {sorted(sizes)}")
    print(f"lost: {sent_frames - pictures} of {sent_frames} "
          f"({100.0 * (sent_frames - pictures) / max(sent_frames, 1):.2f} %) ({load_average()})")
    if not lags:
        print("lag: not measured (the sender did not say when its stream began)")
    if lags:
        print(f"lag of each pulled picture behind its due time, from the start of the stream: max {max(lags) * 1000:.1f} ms, "
              f"p99 {percentile(lags, 99) * 1000:.1f} ms, p50 {percentile(lags, 50) * 1000:.1f} ms, "
              f"at the end {lags[-1] * 1000:.1f} ms (limit 250 ms: "
              f"{'kept' if max(lags) <= 0.25 else 'EXCEEDED'}) ({load_average()})")
    print(f"receiver peak memory: VmHWM {peak[0] / 1024:.1f} MiB, /usr/bin/time {time_peak / 1024:.1f} MiB "
          f"({load_average()})")

    # Reference side by side: ffmpeg decoding the same pictures in real time.
    if not args.pre_encoded:
        encode_clip(args.build_dir, clip, args.size, args.fps, args.seconds)
    ref_arrivals, ref_peak, ref_seconds = run_reference(clip)
    ref_lags = lags_by_picture(ref_arrivals, args.fps)
    ours = lags_by_picture(arrivals, args.fps)
    common = sorted(set(ours) & set(ref_lags))
    print(f"reference ffmpeg -re slice-threaded decode of the clip: {len(ref_arrivals)} pictures in "
          f"{ref_seconds:.1f} s, peak {ref_peak / 1024:.1f} MiB ({load_average()})")
    if common:
        ours_common = [ours[k] for k in common]
        theirs_common = [ref_lags[k] for k in common]
        print(f"over the {len(common)} pictures both delivered, each timed from its own first picture out: "
              f"receiver max {max(ours_common) * 1000:.1f} ms p99 {percentile(ours_common, 99) * 1000:.1f} ms, "
              f"ffmpeg max {max(theirs_common) * 1000:.1f} ms p99 {percentile(theirs_common, 99) * 1000:.1f} ms; "
              f"ratios receiver/ffmpeg: max lag {max(ours_common) / max(max(theirs_common), 1e-3):.2f}, "
              f"p99 lag {percentile(ours_common, 99) / max(percentile(theirs_common, 99), 1e-3):.2f} "
              f"(the receiver dropped {len(ref_lags) - len(common)} pictures the reference decoded) "
              f"({load_average()})")
    print(f"ratio receiver/ffmpeg peak memory {(time_peak or peak[0]) / max(ref_peak, 1):.2f} ({load_average()})")
    print(f"{load_average()} at the end, on {os.cpu_count()} cores")
    for line in receiver_err.splitlines():
        if "lumavex" in line or "error" in line.lower():
            print("receiver stderr:", line)
    if sender.returncode != 0:
        print("sender stderr:", sender_err.strip())
    subprocess.run(["rm", "-rf", workdir])


if __name__ == "__main__":
    main()
