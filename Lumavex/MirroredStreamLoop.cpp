#include "MirroredStreamLoop.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "EngineLog.h"
#include "H264FormatDescription.h"
#include "MediaTime.h"
#include "MovieWriter.h"
#include "air.h"

namespace lumavex {

namespace {

// The receiver answers -1 at once while no configuration has come (or one replaces another);
// the loop waits this long before asking again rather than spin.
constexpr auto kNoStreamBackoff = std::chrono::milliseconds(10);

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// The configuration a size-0 unit announces, parsed; nothing and *error when it does not parse.
std::shared_ptr<const H264FormatDescription> announcedFormat(const AVPacket* packet, std::string* error) {
  size_t size = 0;
  const uint8_t* bytes = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
  std::optional<H264FormatDescription> format =
      H264FormatDescription::fromAvcC(std::span<const uint8_t>(bytes, bytes ? size : 0), error);
  if (!format) return nullptr;
  return std::make_shared<const H264FormatDescription>(std::move(*format));
}

}  // namespace

MirroredStreamLoop::MirroredStreamLoop(::air* receiver, std::shared_ptr<MovieWriter> writer,
                                       std::shared_ptr<MovieWriterInput> input,
                                       std::unique_ptr<PixelBufferAdaptor> adaptor, bool passThroughAllowed)
    : receiver_(receiver),
      writer_(std::move(writer)),
      input_(std::move(input)),
      adaptor_(std::move(adaptor)),
      passThroughAllowed_(passThroughAllowed) {}

MirroredStreamLoop::~MirroredStreamLoop() = default;

RecordingStatistics MirroredStreamLoop::statistics() const {
  std::lock_guard lock(statisticsMutex_);
  RecordingStatistics total = statistics_;
  if (frameLoop_) {
    const RecordingStatistics decoded = frameLoop_->statistics();
    total.framesAppended = decoded.framesAppended > 0 ? decoded.framesAppended : total.framesAppended;
    total.picturesReceived += decoded.picturesReceived;
    total.picturesAppended += decoded.picturesAppended;
    total.picturesSuperseded += decoded.picturesSuperseded;
    total.picturesSkipped += decoded.picturesSkipped;
  }
  return total;
}

bool MirroredStreamLoop::sameSizeAsMovie(const H264FormatDescription& format) const {
  const VideoOutputSettings& settings = input_->outputSettings();
  return format.width() == evenEncoderDimension(settings.width) &&
         format.height() == evenEncoderDimension(settings.height);
}

std::optional<std::string> MirroredStreamLoop::run(const std::function<bool()>& isRecording,
                                                   const std::function<bool()>& isMirroring) {
  const VideoOutputSettings& settings = input_->outputSettings();
  const std::string movieSize = sizeText(evenEncoderDimension(settings.width), evenEncoderDimension(settings.height));
  if (!passThroughAllowed_) {
    // An HEVC movie: its writer was started with the session, and every picture is encoded.
    engineLog("decoding and encoding the mirrored stream (into an HEVC movie of " + movieSize + ")");
    return decode(isRecording, isMirroring, 0);
  }
  std::optional<std::string> failure;
  const Next next = waitForConfiguration(isRecording, isMirroring, &failure);

  if (next == Next::passThrough) {
    engineLog("recording the mirrored stream as it arrives (" + movieSize + ", no decoding or encoding)");
    if (std::optional<std::string> notStarted = startWriter(format_.get())) return notStarted;
    bool fallBack = false;
    failure = copySamples(isRecording, isMirroring, &fallBack);
    if (!failure && fallBack) return decode(isRecording, isMirroring, nextFrameAfterSamples());
    endWhereTheRecordingStopped();
    return failure;
  }

  // Decoding from the start, or nothing to record: the writer starts all the same, so that the
  // intermediate movie exists as it would on the decode path.
  if (std::optional<std::string> notStarted = startWriter(nullptr)) return failure ? failure : notStarted;
  if (next == Next::decode) {
    engineLog("decoding and encoding the mirrored stream (" + sizeText(format_->width(), format_->height()) + " into " +
            movieSize + ")");
    failure = decode(isRecording, isMirroring, 0);
  }
  return failure;
}

MirroredStreamLoop::Next MirroredStreamLoop::waitForConfiguration(const std::function<bool()>& isRecording,
                                                                  const std::function<bool()>& isMirroring,
                                                                  std::optional<std::string>* failure) {
  while (isRecording() && receiver_ && isMirroring()) {
    PacketPtr packet(av_packet_alloc());
    const int rc = packet ? air_next_access_unit(receiver_, packet.get()) : AVERROR(ENOMEM);
    if (rc == 0 && packet->size == 0) {
      std::string error;
      format_ = announcedFormat(packet.get(), &error);
      if (!format_) {
        *failure = "the mirrored stream cannot be recorded: " + error;
        return Next::stop;
      }
      // Nothing of this configuration has been taken yet: the decoder gets all of it.
      return sameSizeAsMovie(*format_) ? Next::passThrough : Next::decode;
    }
    if (rc == -1) std::this_thread::sleep_for(kNoStreamBackoff);
  }
  return Next::stop;
}

std::optional<std::string> MirroredStreamLoop::startWriter(const H264FormatDescription* copyFormat) {
  if (copyFormat) input_->setSourceFormatHint(*copyFormat);
  if (!writer_->startWriting()) return "the movie cannot be written: " + writer_->error();
  writer_->startSessionAtSourceTime(kMediaTimeZero);
  return std::nullopt;
}

std::optional<std::string> MirroredStreamLoop::copySamples(const std::function<bool()>& isRecording,
                                                           const std::function<bool()>& isMirroring, bool* fallBack) {
  const int32_t timeScale = input_->mediaTimeScale();
  for (;;) {
    if (!isRecording()) return std::nullopt;
    if (writer_->status() == MovieWriterStatus::failed) return "the movie cannot be written: " + writer_->error();
    PacketPtr packet(av_packet_alloc());
    const int rc = packet ? air_next_access_unit(receiver_, packet.get()) : AVERROR(ENOMEM);
    if (rc == 0 && packet->size == 0) {
      std::string error;
      std::shared_ptr<const H264FormatDescription> format = announcedFormat(packet.get(), &error);
      if (!format) return "the mirrored stream cannot be recorded: " + error;
      if (!sameSizeAsMovie(*format)) {
        engineLog("the mirrored stream changed to " + sizeText(format->width(), format->height()) +
                ": decoding and encoding it from here");
        *fallBack = true;
        return std::nullopt;
      }
      format_ = std::move(format);  // same size: its parameter sets go in-band
    } else if (rc == 0) {
      if (static_cast<uint32_t>(packet->size) > AIR_MAX_PAYLOAD)
        return "the mirrored stream cannot be recorded: a picture of " + std::to_string(packet->size) +
               " bytes is above the receiver's limit of " + std::to_string(AIR_MAX_PAYLOAD);
      // Paused: mirroring goes on and its pictures are not recorded.
      if (writer_->isPaused()) {
        if (!isMirroring()) return std::nullopt;
        continue;
      }
      // The sender's timestamps, rebased to the first picture, in ticks of the track, checked
      // against the time that really passed (SenderClock). The writer takes the time spent paused
      // off them.
      if (!senderClock_) senderClock_.emplace(timeScale);
      std::string clockNote;
      const int64_t arrivedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
      const int64_t tick = senderClock_->tickFor(packet->pts, arrivedUs, &clockNote);
      if (!clockNote.empty()) engineLog(clockNote);
      // The access unit goes to the writer by reference: its bytes are the ones read from the socket.
      const EncodedSample sample{packet.get(), MediaTimeMake(tick, timeScale), format_};
      const bool appended = input_->appendSampleBuffer(sample);
      if (appended) {
        lastTick_ = tick;
        lastAppend_ = std::chrono::steady_clock::now();
      }
      std::lock_guard lock(statisticsMutex_);
      ++statistics_.picturesReceived;
      if (appended) {
        ++statistics_.picturesAppended;
        statistics_.framesAppended = nextFrameAfterSamples();
      } else {
        ++statistics_.picturesSkipped;
      }
    } else if (rc == -1) {
      if (!isMirroring()) return std::nullopt;
      std::this_thread::sleep_for(kNoStreamBackoff);
    }
    if (!isMirroring()) return std::nullopt;
  }
}

// The last picture stays in the movie until now, as the decode path's repeats would keep it: the
// merge then scales a video that spans the whole recording, not one cut short by a sender that
// went quiet before the stop.
void MirroredStreamLoop::endWhereTheRecordingStopped() {
  if (lastTick_ < 0) return;
  const int32_t timeScale = input_->mediaTimeScale();
  const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastAppend_).count();
  const int64_t end = lastTick_ + std::max<int64_t>(1, std::llround(idle * timeScale));
  writer_->endSessionAtSourceTime(MediaTimeMake(end, timeScale));
}

uint64_t MirroredStreamLoop::nextFrameAfterSamples() const {
  const MediaTime last = writer_->lastAppendedTime();
  if (!last.isValid()) return 0;
  return static_cast<uint64_t>(MediaTimeConvertScale(last, input_->mediaTimeScale()).value + 1);
}

std::optional<std::string> MirroredStreamLoop::decode(const std::function<bool()>& isRecording,
                                                      const std::function<bool()>& isMirroring, uint64_t firstFrame) {
  auto frameLoop = std::make_shared<FrameLoop>(receiver_, writer_, input_, std::move(adaptor_));
  {
    std::lock_guard lock(statisticsMutex_);
    frameLoop_ = frameLoop;
  }
  return frameLoop->run(isRecording, isMirroring, firstFrame);
}

}  // namespace lumavex
