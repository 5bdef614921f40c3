// FrameLoop: the decode-and-encode path of one recording. Pulls pictures from the receiver,
// converts the newest into a pixel buffer and appends it to the intermediate movie at frame
// counter / fps, repeating the last picture while nothing new comes and the writer asks for more.
//
// Threads: run() occupies the recording session's loop thread for the whole recording;
// statistics() may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct air;

namespace lumavex {

class MovieWriter;
class MovieWriterInput;
class PixelBufferAdaptor;

// What the frame loop did in the current or last session (diagnostics, benchmarks).
struct RecordingStatistics {
  uint64_t framesAppended = 0;     // appends, repeated pictures included (the frame counter)
  uint64_t picturesReceived = 0;   // new pictures pulled from the receiver
  uint64_t picturesAppended = 0;   // new pictures that reached the movie at least once
  uint64_t picturesSuperseded = 0; // new pictures replaced by a newer one before any append
  uint64_t picturesSkipped = 0;    // pictures whose conversion failed
};

class FrameLoop {
 public:
  // The receiver stays owned by the session and outlives run(); the loop appends through the
  // adaptor on the writer's input.
  FrameLoop(::air* receiver, std::shared_ptr<MovieWriter> writer, std::shared_ptr<MovieWriterInput> input,
            std::unique_ptr<PixelBufferAdaptor> adaptor);
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // Runs until isRecording turns false or mirroring has ended. Returns why it ended early, when
  // something broke (an invariant, or a writer that can no longer write); nothing otherwise.
  // The first picture goes at frame `firstFrame` (after what the movie already holds).
  std::optional<std::string> run(const std::function<bool()>& isRecording, const std::function<bool()>& isMirroring,
                                 uint64_t firstFrame = 0);

  RecordingStatistics statistics() const;

 private:
  ::air* const receiver_;
  const std::shared_ptr<MovieWriter> writer_;
  const std::shared_ptr<MovieWriterInput> input_;
  std::unique_ptr<PixelBufferAdaptor> adaptor_;

  mutable std::mutex statisticsMutex_;
  RecordingStatistics statistics_;  // guarded by statisticsMutex_
};

}  // namespace lumavex
