// MirroredStreamLoop: the loop of one recording. When the mirrored stream already has the movie's
// format (H.264 at the movie's size, which is what our sender sends), its access units go into
// the intermediate movie as they arrive, timed by the sender's timestamps: no decoding and no
// second encoding (pass-through). Any other stream, and the rest of a stream whose configuration
// changes to another size, goes through the FrameLoop's decode-and-encode path. Which mode ran is
// logged once.
//
// Threads: run() occupies the recording session's loop thread; it starts the writer (the track's
// sample description is the stream's configuration, known only once the stream has begun).
// statistics() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "FrameLoop.h"
#include "SenderClock.h"

struct air;
struct AVPacket;

namespace lumavex {

class H264FormatDescription;
class MovieWriter;
class MovieWriterInput;
class PixelBufferAdaptor;

class MirroredStreamLoop {
 public:
  // `passThroughAllowed`: the movie is H.264 and its writer is set up but not started; otherwise
  // (an HEVC movie) the writer is started and every picture is decoded and encoded.
  MirroredStreamLoop(::air* receiver, std::shared_ptr<MovieWriter> writer, std::shared_ptr<MovieWriterInput> input,
                     std::unique_ptr<PixelBufferAdaptor> adaptor, bool passThroughAllowed);
  ~MirroredStreamLoop();
  MirroredStreamLoop(const MirroredStreamLoop&) = delete;
  MirroredStreamLoop& operator=(const MirroredStreamLoop&) = delete;

  // Runs until isRecording turns false or mirroring has ended. Returns why it ended early, when
  // something broke (a writer that cannot write, a sample above the receiver's payload limit, a
  // configuration that does not parse); nothing otherwise. The writer is started in every case.
  std::optional<std::string> run(const std::function<bool()>& isRecording, const std::function<bool()>& isMirroring);

  RecordingStatistics statistics() const;

 private:
  enum class Next { passThrough, decode, stop };
  Next waitForConfiguration(const std::function<bool()>& isRecording, const std::function<bool()>& isMirroring,
                            std::optional<std::string>* failure);
  std::optional<std::string> startWriter(const H264FormatDescription* copyFormat);
  std::optional<std::string> copySamples(const std::function<bool()>& isRecording, const std::function<bool()>& isMirroring,
                                         bool* fallBack);
  std::optional<std::string> decode(const std::function<bool()>& isRecording, const std::function<bool()>& isMirroring,
                                    uint64_t firstFrame);
  bool sameSizeAsMovie(const H264FormatDescription& format) const;
  void endWhereTheRecordingStopped();
  // The frame after the last sample, where it lies in the movie (the time spent paused taken off).
  uint64_t nextFrameAfterSamples() const;

  ::air* const receiver_;
  const std::shared_ptr<MovieWriter> writer_;
  const std::shared_ptr<MovieWriterInput> input_;
  std::unique_ptr<PixelBufferAdaptor> adaptor_;  // handed to the FrameLoop when it takes over
  const bool passThroughAllowed_;

  // The configuration in force (loop thread only), and the first unit's time.
  std::shared_ptr<const H264FormatDescription> format_;
  std::optional<SenderClock> senderClock_;  // the track time of the copied units
  int64_t lastTick_ = -1;
  std::chrono::steady_clock::time_point lastAppend_;  // when the last sample went in

  mutable std::mutex statisticsMutex_;
  RecordingStatistics statistics_;          // guarded by statisticsMutex_: the pass-through part
  std::shared_ptr<FrameLoop> frameLoop_;    // guarded by statisticsMutex_: once decoding
};

}  // namespace lumavex
