// Export time of a 60 s 1080p movie plus its microphone WAV (video stretched to the WAV's
// length, rotated, audio to AAC) against the equivalent ffmpeg command (stream copy with scaled
// timestamps plus AAC), in one run. Target: at most 1.2 times ffmpeg's time.
// Usage: lumavex_bench_export [runs, default 3]
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Asset.h"
extern "C" {
#include <libavutil/log.h>
}

#include "BenchSupport.h"
#include "ExportSession.h"
#include "MutableComposition.h"

using namespace lumavex;
using namespace lumavex::bench;

namespace {

// Generates a 60 s 1080p movie and a 57 s stereo WAV once with ffmpeg, then times two exports of
// them in each run: one through ExportSession and one through an equivalent ffmpeg command. Both
// exports write a QuickTime movie whose video is retimed to the WAV's length and turned a quarter
// turn, with the audio encoded to AAC. main collects wall and CPU times per run into four lists
// and prints their medians and ratios. The audio is shorter than the movie, so the video is
// compressed by 57/60 rather than lengthened.
constexpr double kMovieSeconds = 60, kAudioSeconds = 57;

bool exportWithSession(const std::string& movie, const std::string& wav, const std::string& out) {
  auto video = Asset::assetWithURL(movie);
  auto audio = Asset::assetWithURL(wav);
  auto comp = MutableComposition::composition();
  auto* a = comp->addMutableTrackWithMediaType(MediaType::audio, 0);
  a->insertTimeRange({kMediaTimeZero, audio->duration()}, audio->tracksWithMediaType(MediaType::audio).at(0),
                     kMediaTimeZero);
  auto* v = comp->addMutableTrackWithMediaType(MediaType::video, 0);
  v->insertTimeRange({kMediaTimeZero, video->duration()}, video->tracksWithMediaType(MediaType::video).at(0),
                     kMediaTimeZero);
  // The whole 60 s video range is retimed to the WAV's 57 s, the same 0.95 factor the ffmpeg side
  // passes as -itsscale.
  v->scaleTimeRange({kMediaTimeZero, video->duration()}, audio->duration());
  v->setPreferredTransform(AffineTransform::makeRotation(M_PI / 2));
  auto session = ExportSession::exportSessionWithAsset(comp, kExportPresetHighestQuality);
  session->setOutputURL(out);
  session->setOutputFileType(MovieFileType::quickTimeMovie);
  // Blocks until the export calls its completion handler, so the status read next is final.
  waitForCompletion([&](std::function<void()> done) { session->exportAsynchronouslyWithCompletionHandler(done); });
  return session->status() == ExportSessionStatus::completed;
}

bool exportWithFfmpeg(const std::string& movie, const std::string& wav, const std::string& out) {
  char scale[32];
  // 57 / 60 prints as "0.950000000"; ffmpeg multiplies the movie's input timestamps by this
  // instead of re-encoding the video.
  std::snprintf(scale, sizeof scale, "%.9f", kAudioSeconds / kMovieSeconds);
  return runQuiet({"ffmpeg", "-v", "error", "-y", "-itsscale", scale, "-i", movie, "-i", wav, "-map", "0:v:0", "-map",
                   "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-metadata:s:v:0", "rotate=90", "-f", "mov",
                   out}) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  av_log_set_level(AV_LOG_ERROR);
  ScratchDir dir;
  std::string movie = dir.path("Match-1.mov"), wav = dir.path("audio.wav");
  std::fprintf(stderr, "bench: making a %.0f s 1080p movie and a %.0f s WAV...\n", kMovieSeconds, kAudioSeconds);
  // With -g 30 at 30 frames a second the test movie has a keyframe every second; either ffmpeg
  // call failing ends the bench before any timing.
  if (runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-t",
                std::to_string(kMovieSeconds), "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                "bframes=0:cabac=1:8x8dct=1", "-b:v", "23600000", "-g", "30", "-video_track_timescale", "30",
                "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mov", movie}) != 0 ||
      runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                std::to_string(kAudioSeconds), "-ac", "2", "-c:a", "pcm_f32le", wav}) != 0) {
    std::fprintf(stderr, "bench: cannot make the inputs\n");
    return 1;
  }
  std::vector<double> ours, theirs, oursCpu, theirsCpu;
  for (int r = 0; r < runs; ++r) {
    // The engine removes an existing final movie before it exports; do the same for both.
    std::remove(dir.path("ours.mov").c_str());
    std::remove(dir.path("ffmpeg.mov").c_str());
    // The session export always runs before the ffmpeg one within a run, and each takes a fresh
    // output path emptied just above.
    Timing a = measure("ExportSession", [&] { return exportWithSession(movie, wav, dir.path("ours.mov")); });
    Timing b = measure("ffmpeg", [&] { return exportWithFfmpeg(movie, wav, dir.path("ffmpeg.mov")); });
    ours.push_back(a.wall);
    theirs.push_back(b.wall);
    oursCpu.push_back(a.cpu);
    theirsCpu.push_back(b.cpu);
  }
  // Medians of each list; the 1.20 wall target is only printed for comparison, and the exit code
  // is 0 whatever the ratio.
  double a = median(ours), b = median(theirs), ac = median(oursCpu), bc = median(theirsCpu);
  std::printf("export 60 s 1080p30 + 57 s stereo WAV, median of %d:\n", runs);
  std::printf("  wall: ExportSession %.2f s, ffmpeg %.2f s, ratio %.2f (target <= 1.20)\n", a, b, a / b);
  std::printf("  cpu:  ExportSession %.2f s, ffmpeg %.2f s, ratio %.2f\n", ac, bc, ac / bc);
  return 0;
}
