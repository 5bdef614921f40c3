// CPU per recorded second of the desktop sound: our desktop-sound recorder (the sound server's
// monitor into its WAV file, as a recording does) plus the merge's mix (that file and a
// microphone file of the same length mixed into one AAC track), against one ffmpeg process
// recording the same monitor to AAC (`ffmpeg -f pulse -i @DEFAULT_MONITOR@ -c:a aac`). Both
// record at the same time, side by side, from the same server. Target: at most 1.2x.
// Needs a sound server with something playing (bench/run-desktop-sound-bench.sh starts one).
// Usage: lumavex_bench_desktop_sound [seconds, default 60]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Asset.h"
#include "AudioRecorder.h"
#include "BenchSupport.h"
#include "ExportSession.h"
#include "MutableComposition.h"

extern char** environ;

using namespace lumavex;
using namespace lumavex::bench;

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double selfCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class Finished : public AudioRecorderDelegate {
 public:
  void audioRecorderDidFinishRecordingSuccessfully(AudioRecorder&, bool successfully) override {
    std::lock_guard lock(mutex_);
    done_ = true;
    ok_ = successfully;
    cv_.notify_all();
  }
  bool audioRecorderInputDidFail(AudioRecorder&, const std::string& description, double) override {
    std::fprintf(stderr, "desktop sound: %s\n", description.c_str());
    std::lock_guard lock(mutex_);
    inputFailed_ = true;
    return true;
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    return ok_ && !inputFailed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, ok_ = false, inputFailed_ = false;
};

bool mix(const std::string& microphone, const std::string& desktop, const std::string& out) {
  auto composition = MutableComposition::composition();
  for (const std::string& path : {microphone, desktop}) {
    auto asset = Asset::assetWithURL(path);
    auto tracks = asset->tracksWithMediaType(MediaType::audio);
    if (tracks.empty()) return false;
    composition->addMutableTrackWithMediaType(MediaType::audio, 0)
        ->insertTimeRange({kMediaTimeZero, asset->duration()}, tracks.front(), kMediaTimeZero);
  }
  auto session = ExportSession::exportSessionWithAsset(composition, kExportPresetHighestQuality);
  session->setOutputURL(out);
  waitForCompletion([&](std::function<void()> done) { session->exportAsynchronouslyWithCompletionHandler(done); });
  if (session->status() != ExportSessionStatus::completed) std::fprintf(stderr, "mix: %s\n", session->error().c_str());
  return session->status() == ExportSessionStatus::completed;
}

}  // namespace

int main(int argc, char** argv) {
  const int recordSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (recordSeconds < 1) return 2;
  av_log_set_level(AV_LOG_ERROR);
  ScratchDir dir;
  const std::string microphone = dir.path("audio.wav"), desktop = dir.path("desktop-audio.wav");
  // The microphone file the mix takes beside the desktop's (not counted: the microphone is
  // recorded with or without desktop sound).
  if (runQuiet({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                std::to_string(recordSeconds), "-c:a", "pcm_f32le", microphone}) != 0)
    return 1;

  // ffmpeg, recording the same monitor to AAC at the same rate, channels and bit rate.
  const std::string reference = dir.path("reference.m4a");
  const std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-f", "pulse", "-i", "@DEFAULT_MONITOR@",
                                         "-t", std::to_string(recordSeconds), "-ar", "44100", "-ac", "2", "-c:a", "aac",
                                         "-b:a", "192k", "-y", reference};
  std::vector<char*> cargs;
  for (const std::string& a : args) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  pid_t ffmpeg = 0;
  if (posix_spawnp(&ffmpeg, "ffmpeg", nullptr, nullptr, cargs.data(), environ) != 0) return 1;

  // Ours, at the same time: the recorder as the engine sets it up (the microphone's rate, stereo).
  AudioRecorderSettings settings;
  settings.sampleRate = 44100;
  settings.numberOfChannels = 2;
  std::string error;
  auto recorder = AudioRecorder::create(desktop, settings, &error, AudioRecorderInput::desktopSound());
  if (!recorder) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Finished finished;
  recorder->setDelegate(&finished);
  const double cpuBefore = selfCpu();
  if (!recorder->record()) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(recordSeconds));
  recorder->stop();
  if (!finished.wait()) return 1;
  const double recorderCpu = selfCpu() - cpuBefore;
  const double mixBefore = selfCpu();
  if (!mix(microphone, desktop, dir.path("mixed.mov"))) return 1;
  const double mixCpu = selfCpu() - mixBefore;

  int status = 0;
  rusage usage{};
  if (wait4(ffmpeg, &status, 0, &usage) != ffmpeg || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the ffmpeg reference failed\n");
    return 1;
  }
  const double referenceCpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  const double ours = recorderCpu + mixCpu;
  std::printf("recorded seconds           %d\n", recordSeconds);
  std::printf("ours: recorder CPU s       %.3f (%.2f ms per recorded second)\n", recorderCpu,
              1000 * recorderCpu / recordSeconds);
  std::printf("ours: mix CPU s            %.3f (%.2f ms per recorded second)\n", mixCpu, 1000 * mixCpu / recordSeconds);
  std::printf("ours: total per second     %.2f ms\n", 1000 * ours / recordSeconds);
  std::printf("ffmpeg -f pulse to AAC     %.3f s (%.2f ms per recorded second)\n", referenceCpu,
              1000 * referenceCpu / recordSeconds);
  std::printf("ratio ours / ffmpeg        %.2fx (target at most 1.2x)\n", ours / referenceCpu);
  return 0;
}
