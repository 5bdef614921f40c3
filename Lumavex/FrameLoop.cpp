#include "FrameLoop.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "EngineLog.h"
#include "Invariant.h"
#include "MediaTime.h"
#include "MovieWriter.h"
#include "PixelBuffer.h"
#include "air.h"
#include "pixel_buffer_conversion.h"

namespace lumavex {

namespace {

// A picture pulled by reference (air_next_picture): the record and its reference go together.
void releaseFrame(AVFrame* frame) { av_frame_free(&frame); }

bool hasPicture(const AVFrame* frame) { return frame && frame->width > 0 && frame->height > 0; }

}  // namespace

FrameLoop::FrameLoop(::air* receiver, std::shared_ptr<MovieWriter> writer, std::shared_ptr<MovieWriterInput> input,
                     std::unique_ptr<PixelBufferAdaptor> adaptor)
    : receiver_(receiver), writer_(std::move(writer)), input_(std::move(input)), adaptor_(std::move(adaptor)) {}

FrameLoop::~FrameLoop() = default;

RecordingStatistics FrameLoop::statistics() const {
  std::lock_guard lock(statisticsMutex_);
  return statistics_;
}

std::optional<std::string> FrameLoop::run(const std::function<bool()>& isRecording,
                                          const std::function<bool()>& isMirroring, uint64_t firstFrame) {
  const int32_t timeScale = input_->mediaTimeScale();
  uint64_t counter = firstFrame;
  AVFrame* last = nullptr;
  // The last picture as a pixel buffer, converted once and appended again for every repeat.
  PixelBufferRef lastBuffer;
  bool lastIsUnappended = false;  // `last` is a new picture not yet in the movie
  std::optional<std::string> failure;

  // Appends the last picture at the next frame time, converting it first if this is its first
  // append. `paced`: only when the writer is ready for more (in real time, when the next frame
  // time has come); otherwise as soon as the encoder takes it.
  auto appendLast = [&](bool paced) {
    if (!lastBuffer && !hasPicture(last)) return;
    // Paused: nothing goes in, and the frame counter stands still with the recorded time.
    if (writer_->status() != MovieWriterStatus::writing || writer_->isPaused()) return;
    // Readiness is asked before converting: a picture the writer would not take now is not
    // copied for nothing (in real time the writer declines most passes between pictures).
    if (paced && !input_->isReadyForMoreMediaData()) return;
    if (!lastBuffer) {
      PixelBuffer* pixelBuffer = nullptr;
      // The pixel buffer shows the decoder's picture itself: no copy reaches the encoder.
      const int pbReturn = frame_to_pixel_buffer_by_reference(last, &pixelBuffer);
      if (!expectInvariant(pbReturn == 0, "pbReturn == 0", kEngineComponent)) {
        // One picture that cannot be converted is skipped; the next one may well convert.
        std::lock_guard lock(statisticsMutex_);
        ++statistics_.picturesSkipped;
        releaseFrame(last);
        last = nullptr;
        lastIsUnappended = false;
        return;
      }
      checkInvariant(pixelBuffer != nullptr, "pixelBuffer != NULL");
      lastBuffer.reset(pixelBuffer);
      // Repeats use the pixel buffer from now on, which holds the picture itself.
      av_frame_unref(last);
    }
    const MediaTime presentationTime =
        MediaTimeAdd(kMediaTimeZero, MediaTimeMake(static_cast<int64_t>(counter), timeScale));
    // A picture the writer did not take (a pause began meanwhile) leaves its time to the next.
    if (!adaptor_->appendPixelBuffer(lastBuffer.get(), presentationTime)) return;
    ++counter;
    std::lock_guard lock(statisticsMutex_);
    statistics_.framesAppended = counter;
    if (lastIsUnappended) {
      ++statistics_.picturesAppended;
      lastIsUnappended = false;
    }
  };

  try {
    if (isMirroring() && receiver_) {
      for (;;) {
        if (!isRecording()) break;
        if (writer_->status() == MovieWriterStatus::failed) {
          // Nothing more can reach the movie (a full disk, say): what was written is kept, and
          // the session ends now instead of pulling pictures that go nowhere.
          failure = "the movie cannot be written: " + writer_->error();
          break;
        }
        AVFrame* cur = av_frame_alloc();
        // The decoder's picture by reference: the pixel buffer made of it holds it in turn.
        const int rc = cur ? air_next_picture(receiver_, cur) : -1;
        if (rc == 0) {
          // A picture that never reached the movie is about to be replaced (two arrived within
          // one frame interval, or a backlog is being pulled): it goes in now rather than being
          // lost. The real-time pacing only has to keep repeats from piling up; the frame times
          // it runs ahead by are taken back by the repeats it then declines.
          if (lastIsUnappended) appendLast(false);
          if (hasPicture(cur)) {
            std::lock_guard lock(statisticsMutex_);
            ++statistics_.picturesReceived;
            if (lastIsUnappended) ++statistics_.picturesSuperseded;
          }
          releaseFrame(last);
          last = cur;
          lastBuffer.reset();
          lastIsUnappended = hasPicture(cur);
        } else {
          releaseFrame(cur);
        }
        appendLast(true);
        if (!isMirroring()) break;
      }
    }
  } catch (const InvariantFailure& broken) {
    failure = broken.description();
  }

  releaseFrame(last);
  adaptor_.reset();
  return failure;
}

}  // namespace lumavex
