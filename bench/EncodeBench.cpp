// Encoding capacity: frames per second the MovieWriter sustains with the recording engine's
// settings (H.264 High, CABAC, no B-frames, key frame every fps frames, bit rate w*h*11.4),
// against the ffmpeg CLI encoding the same raw frames with the same libx264 settings, in one run.
// Usage: lumavex_bench_encode [frames per size, default 180] [runs, default 3]
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "BenchSupport.h"
#include "MovieWriter.h"

using namespace lumavex;
using namespace lumavex::bench;

namespace {

// One benchmark case. Its fps is also used as the time scale and as the key frame interval.
struct Size {
  int width, height, fps;
};

// Mirrors the engine's encoder settings. For example, 1920x1080 gives 2,073,600 * 11.4 =
// 23,639,040 bits per second, with a key frame every 60 frames at 60 fps.
VideoOutputSettings engineSettings(const Size& s) {
  VideoOutputSettings v;
  v.width = s.width;
  v.height = s.height;
  v.compression.averageBitRate = s.width * s.height * 11.4;
  v.compression.maxKeyFrameInterval = s.fps;
  v.compression.allowFrameReordering = false;
  v.compression.profileLevel = H264ProfileLevel::highAutoLevel;
  v.compression.entropyMode = H264EntropyMode::cabac;
  return v;
}

// Encodes `frames` tightly packed yuv420p frames from `raw` through MovieWriter. Frame i is
// stamped i/fps, and the result is whether the writer ends completed.
bool encodeWithWriter(const Size& s, const std::string& raw, int frames, const std::string& out) {
  std::string error;
  auto writer = MovieWriter::create(out, MovieFileType::quickTimeMovie, &error);
  auto input = MovieWriterInput::create(MediaType::video, engineSettings(s));
  auto adaptor = PixelBufferAdaptor::create(input);
  writer->addInput(input);
  // A time scale equal to fps makes each frame exactly one tick long.
  input->setMediaTimeScale(s.fps);
  writer->setMovieTimeScale(s.fps);
  input->setExpectsMediaDataInRealTime(false);  // capacity, not pacing
  if (!writer->startWriting()) return false;
  writer->startSessionAtSourceTime(kMediaTimeZero);
  std::ifstream in(raw, std::ios::binary);
  for (int i = 0; i < frames; ++i) {
    PixelBuffer* pb = nullptr;
    // Each frame gets a fresh buffer, held by PixelBufferRef for the rest of the iteration.
    if (PixelBuffer::create(s.width, s.height, kPixelFormat420YpCbCr8Planar, &pb) != kPixelBufferSuccess) return false;
    PixelBufferRef picture(pb);
    picture->lockBaseAddress(0);
    // Rows are copied one at a time because a row's bytes in the buffer may exceed the plane's
    // width, while the raw file packs rows tightly. At 1170 wide, each chroma row in the file is
    // 585 bytes.
    for (size_t p = 0; p < 3; ++p)
      for (size_t y = 0; y < picture->heightOfPlane(p); ++y)
        in.read(reinterpret_cast<char*>(picture->baseAddressOfPlane(p) + y * picture->bytesPerRowOfPlane(p)),
                static_cast<std::streamsize>(picture->widthOfPlane(p)));
    picture->unlockBaseAddress(0);
    // A short read, when the file holds fewer frames than asked for, fails the run, and timeIt
    // turns that into exit 1.
    if (!in || !adaptor->appendPixelBuffer(picture.get(), MediaTimeMake(i, s.fps))) return false;
  }
  input->markAsFinished();
  // Waits for finishWriting's completion, which may come on another thread, before the status is
  // read.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  writer->finishWriting([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  return writer->status() == MovieWriterStatus::completed;
}

bool encodeWithFfmpeg(const Size& s, const std::string& raw, const std::string& out) {
  // 1170x2532 is 2,962,440 pixels, above the 2,088,960 of 1920x1088. So the portrait size gets the
  // ultrafast preset and 8x8dct, while 1080p gets superfast.
  bool large = static_cast<int64_t>(s.width) * s.height > 1920 * 1088;
  std::string params = std::string("scenecut=0:bframes=0:cabac=1") + (large ? ":8x8dct=1" : "");
  std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
  // No scene cuts, no B-frames, CABAC, the same bit rate, and a fixed key frame interval of fps
  // frames. Threads are set to the number of online CPUs, and the output is fragmented mov with a
  // time scale of fps.
  return runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-r",
                   std::to_string(s.fps), "-i", raw, "-c:v", "libx264", "-preset", large ? "ultrafast" : "superfast",
                   "-profile:v", "high", "-x264-params", params, "-b:v",
                   std::to_string(static_cast<long>(s.width * s.height * 11.4)), "-g", std::to_string(s.fps),
                   "-keyint_min", std::to_string(s.fps), "-threads", std::to_string(sysconf(_SC_NPROCESSORS_ONLN)),
                   "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-video_track_timescale",
                   std::to_string(s.fps), "-f", "mov", out}) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 180;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  av_log_set_level(AV_LOG_ERROR);
  ScratchDir dir;
  const Size sizes[] = {{1170, 2532, 60}, {1920, 1080, 60}};
  std::printf("%-10s %8s %10s %10s %8s %9s\n", "size", "frames", "writer fps", "ffmpeg fps", "ratio", "cpu ratio");
  for (const Size& s : sizes) {
    // Regenerated for each size, overwriting the previous raw file (-y).
    std::string raw = dir.path("raw.yuv");
    std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    if (runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=s=" + size + ":r=" + std::to_string(s.fps), "-frames:v", std::to_string(frames),
                  "-pix_fmt", "yuv420p", "-f", "rawvideo", raw}) != 0) {
      std::fprintf(stderr, "bench: cannot generate frames\n");
      return 1;
    }
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    for (int r = 0; r < runs; ++r) {
      // The two encoders take turns within each run, so both see much the same machine load.
      Timing a = measure("MovieWriter", [&] { return encodeWithWriter(s, raw, frames, dir.path("ours.mov")); });
      Timing b = measure("ffmpeg", [&] { return encodeWithFfmpeg(s, raw, dir.path("ffmpeg.mov")); });
      ours.push_back(a.wall);
      theirs.push_back(b.wall);
      oursCpu.push_back(a.cpu);
      theirsCpu.push_back(b.cpu);
    }
    // Frame rates come from median wall times: 180 frames in a median of 2.0 s gives 90 fps.
    double fpsOurs = frames / median(ours), fpsTheirs = frames / median(theirs);
    std::printf("%-10s %8d %10.1f %10.1f %8.2f %9.2f\n", size.c_str(), frames, fpsOurs, fpsTheirs, fpsOurs / fpsTheirs,
                median(oursCpu) / median(theirsCpu));
  }
  // runs of 0 or less leave the vectors empty, so median returns 0 and the divisions give infinite
  // or NaN values.
  std::printf("ratio = MovieWriter fps / ffmpeg fps (same frames, same libx264 settings; medians of %d runs);\n"
              "cpu ratio = MovieWriter CPU seconds / ffmpeg CPU seconds; real time needs >= 60 fps\n", runs);
  return 0;
}
