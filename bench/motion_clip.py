"""Full-motion test content for the benchmarks: a continuous zoom into the Mandelbrot set (every
pixel moves, fine detail everywhere, as in a film), rendered at 960x540 and scaled to the size
asked, kept as a high-quality H.264 clip in a cache folder so that later runs reuse it."""
import os
import subprocess


def motion_clip(folder, size, fps, seconds):
    """Path of a SECONDS-long clip of full-motion content at SIZE (WxH) and FPS, made once."""
    path = os.path.join(folder, f"motion-{size}-{fps}-{seconds}.mp4")
    if os.path.exists(path):
        return path
    w, h = size.split("x")
    # The zoom's rate is tied to the clip's time, so every frame differs from the last.
    source = f"mandelbrot=s=960x540:r={fps}:start_scale=3:end_scale=0.0005:end_pts={seconds * fps},scale={w}:{h}"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", str(seconds),
                    "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p",
                    path + ".part.mp4"], check=True)
    os.rename(path + ".part.mp4", path)
    return path
