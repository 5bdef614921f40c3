#include "MovieWriter.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "EncoderCapability.h"
#include "FFmpegHandles.h"
#include "HardwareHevcEncoder.h"
#include "Log.h"
#include "PictureScaler.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

constexpr lumavex::Log kLog{"MovieWriter"};

namespace lumavex {

using namespace media;
using Clock = std::chrono::steady_clock;

int evenEncoderDimension(double requested) {
  if (!(requested > 0)) return 0;
  long v = std::lround(requested / 2.0) * 2;
  return static_cast<int>(std::max(2L, v));
}

namespace {

// Pictures queued between the frame loop and the encoder. Small: each holds a full picture, and
// a full queue is exactly the "encoder busy" signal the frame loop's readiness check needs.
constexpr size_t kQueueCapacity = 3;

// The pixel buffer lock flag for reading only.
constexpr unsigned kReadOnlyLock = 1;

// Sizes above 1080p need libx264's fastest preset to stay in real time on two cores; 8x8dct
// keeps it High profile. Up to 1080p superfast leaves room and compresses better.
constexpr int64_t kLargePictureArea = 1920 * 1088;

// A fragment is cut at every key frame, and at the latest after this much of the track: a
// stream without periodic key frames (an intra-refresh sender's) still reaches the file every few
// seconds, and the muxer never holds more than that in memory.
constexpr double kMaxFragmentSeconds = 2.0;

CodecContextPtr openH264(const VideoOutputSettings& s, int32_t timescale, bool globalHeader, std::string* error);

}  // namespace

struct MovieWriter::Impl {
  struct Item {
    PixelBufferRef picture;  // a picture to encode, or none for an encoded sample
    PacketPtr sample;        // the encoded sample's bytes, by reference
    bool keyFrame = false;   // of the sample
    int64_t pts = 0;  // in ticks of the track's time scale, from the session start
  };

  // --- shared between the producer and the writer's thread, guarded by `mutex` ---
  mutable std::mutex mutex;
  std::condition_variable wake;  // the writer's thread: an item, finish or cancel
  std::condition_variable room;  // the producer: the queue has room again
  std::deque<Item> queue;
  bool finishing = false;
  bool cancelled = false;
  bool inputFinished = false;
  std::string error;
  std::string encoderName;
  std::function<void()> completion;
  bool sessionStarted = false;
  MediaTime sessionStart = kMediaTimeZero;
  Clock::time_point wallStart;
  int64_t sessionEndPts = -1;                  // endSessionAtSourceTime, in track ticks
  MediaTime lastTime = kMediaTimeInvalid;      // last appended presentation time
  MediaTime lastInterval = kMediaTimeInvalid;  // between the last two appends
  int64_t lastPts = -1;
  int64_t lastStepTicks = 1;  // between the last two appends, in track ticks
  int64_t ptsShift = 0;       // taken off every time after a jump (see guardTimestamp)
  // Pausing (see MovieWriter::pause): the time spent paused since the session started, not
  // counting a pause still under way, which began at pauseStart.
  bool paused = false;
  Clock::time_point pauseStart;
  Clock::duration pausedBefore{};
  bool awaitKeyFrame = false;   // resumed: samples are taken again from the next key frame
  bool flushRequested = false;  // the writer's thread writes out what the muxer holds
  std::atomic<int> status{static_cast<int>(MovieWriterStatus::unknown)};
  std::atomic<bool> started{false};  // startWriting succeeded

  std::shared_ptr<MovieWriterInput> input;
  std::thread thread;

  // --- set by startWriting, then used only by the writer's thread ---
  OutputFormatPtr output;
  CodecContextPtr codec;
  BufferRefPtr hwDevice;
  AVStream* stream = nullptr;
  FramePtr frame;
  FramePtr hwFrame;
  FramePtr wrapped;  // a picture's own planes, for the encoder (see wrapPicture)
  PacketPtr packet;
  PictureScaler scaler;
  // The picture last scaled into `frame`, held so that the same buffer appended again (a repeat
  // of the last picture) is encoded from the scaled picture already there, not scaled anew.
  PixelBufferRef lastScaled;
  int32_t trackTimescale = 0;
  // Stream copy: the track's sample description is the source format's configuration; the
  // encoder is opened only if pictures follow the samples (its parameter sets then go in-band).
  std::optional<H264FormatDescription> copyFormat;   // set by startWriting
  std::shared_ptr<const H264FormatDescription> lastSampleFormat;  // guarded by mutex: the producer's
  bool encoderOpenFailed = false;
  // The last copied sample, written once the next one (or the end) tells how long it lasts.
  std::optional<Item> heldSample;
  int64_t fragmentStartPts = -1;  // the first sample of the fragment being collected by the muxer

  // Queues a picture or a sample at `time`: see PixelBufferAdaptor::appendPixelBuffer. A time
  // of the stream (a sample's) has the time spent paused taken off it.
  bool enqueue(Item item, MediaTime time, bool streamTime);

  // The time spent paused since the session started, up to `now`. `mutex` held.
  Clock::duration pausedUntil(Clock::time_point now) const {
    if (!sessionStarted) return {};
    Clock::duration total = pausedBefore;
    if (paused) total += now - std::max(pauseStart, wallStart);
    return total;
  }
  // A time of the stream as it lies in the movie: the time spent paused so far taken off it.
  // `mutex` held.
  MediaTime withoutPauses(MediaTime time) const {
    const double seconds = std::chrono::duration<double>(pausedUntil(Clock::now())).count();
    return MediaTimeSubtract(time, MediaTimeMake(std::llround(seconds * trackTimescale), trackTimescale));
  }

  // The timestamp guard: a movie's sample lasts at most INT32_MAX ticks, so a time that far after
  // the last one (a sender's clock that jumped) would fail the writer. Such a time is moved to
  // follow the last one by the last step, and every later time with it, with one line. Called
  // with the mutex held, with `pts` in ticks from the session start.
  int64_t guardTimestamp(int64_t pts) {
    pts -= ptsShift;
    if (pts - lastPts <= INT32_MAX) return pts;
    const int64_t moved = lastPts + lastStepTicks;
    kLog("a time %lld ticks after the last one cannot be held; the movie goes on from it",
         static_cast<long long>(pts - lastPts));
    ptsShift += pts - moved;
    return moved;
  }

  void fail(const std::string& message) {
    std::lock_guard lock(mutex);
    if (error.empty()) error = message;
    status = static_cast<int>(MovieWriterStatus::failed);
    kLog("%s", message.c_str());
  }

  int drainPackets() {
    for (;;) {
      int rc = avcodec_receive_packet(codec.get(), packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return rc;
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (copyFormat) {
        // The track's samples are length-prefixed as its configuration says; the encoder writes
        // start codes with its own parameter sets before every key frame.
        std::optional<std::vector<uint8_t>> converted =
            annexBToLengthPrefixed(std::span(packet->data, static_cast<size_t>(packet->size)), copyFormat->nalLengthSize());
        if (!converted) return AVERROR(ERANGE);
        PacketPtr sample = packetWithBytes(*converted);
        rc = sample ? writeSample(std::move(sample), packet->pts, packet->flags & AV_PKT_FLAG_KEY) : AVERROR(ENOMEM);
        av_packet_unref(packet.get());
      } else {
        rc = av_interleaved_write_frame(output.get(), packet.get());
      }
      if (rc < 0) return rc;
    }
  }

  // A frame that shows the picture's own planes, holding a reference to it (and its read lock)
  // until the encoder lets go of the frame: no copy at all when the sizes and format match.
  static int wrapPicture(PixelBufferRef picture, AVFrame* frame) {
    av_frame_unref(frame);
    PixelBuffer* buffer = picture.release();
    buffer->lockBaseAddress(kReadOnlyLock);
    frame->buf[0] = av_buffer_create(
        buffer->baseAddressOfPlane(0), buffer->bytesPerRowOfPlane(0) * buffer->heightOfPlane(0),
        [](void* opaque, uint8_t*) {
          auto* held = static_cast<PixelBuffer*>(opaque);
          held->unlockBaseAddress(kReadOnlyLock);
          held->release();
        },
        buffer, AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
      buffer->unlockBaseAddress(kReadOnlyLock);
      buffer->release();
      return AVERROR(ENOMEM);
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = buffer->width();
    frame->height = buffer->height();
    for (int plane = 0; plane < 3; ++plane) {
      frame->data[plane] = buffer->baseAddressOfPlane(plane);
      frame->linesize[plane] = static_cast<int>(buffer->bytesPerRowOfPlane(plane));
    }
    return 0;
  }

  bool canWrap(const PixelBuffer& picture) const {
    return !hwFrame && frame->format == AV_PIX_FMT_YUV420P && picture.width() == codec->width &&
           picture.height() == codec->height;
  }

  // Writes the held sample, lasting until `nextPts` (at least one tick).
  int writeHeldSample(int64_t nextPts) {
    if (!heldSample) return 0;
    Item held = std::move(*heldSample);
    heldSample.reset();
    return writeSample(std::move(held.sample), held.pts, held.keyFrame, std::max<int64_t>(1, nextPts - held.pts));
  }

  // A packet of its own holding `bytes` (null without memory).
  static PacketPtr packetWithBytes(std::span<const uint8_t> bytes) {
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return nullptr;
    std::copy(bytes.begin(), bytes.end(), packet->data);
    return packet;
  }

  // Writes one length-prefixed sample at `pts` ticks; the muxer takes the packet's reference.
  int writeSample(PacketPtr sample, int64_t pts, bool keyFrame, int64_t duration = 1) {
    sample->pts = sample->dts = pts;
    sample->duration = duration;
    sample->stream_index = stream->index;
    sample->flags = keyFrame ? AV_PKT_FLAG_KEY : 0;
    const int rc = av_interleaved_write_frame(output.get(), sample.get());
    return rc < 0 ? rc : cutLongFragment(pts, keyFrame, duration);
  }

  // The fragment-flush policy (see kMaxFragmentSeconds): after a sample written at `pts`, cuts
  // the fragment the muxer is collecting once it spans kMaxFragmentSeconds, key frame or not.
  int cutLongFragment(int64_t pts, bool keyFrame, int64_t duration) {
    if (keyFrame || fragmentStartPts < 0) fragmentStartPts = pts;  // the muxer cut one before a key frame
    if (pts + duration - fragmentStartPts < static_cast<int64_t>(kMaxFragmentSeconds * trackTimescale)) return 0;
    fragmentStartPts = -1;
    return av_write_frame(output.get(), nullptr);  // writes the fragment and its samples out now
  }

  // Opens libx264 for pictures that follow stream-copied samples: same size, and its parameter
  // sets in-band (no global header), since the track's description is the source's.
  int openEncoderAfterSamples() {
    std::string err;
    codec = openH264(input->outputSettings(), trackTimescale, false, &err);
    if (!codec) {
      encoderOpenFailed = true;
      fail(err);
      return AVERROR_EXTERNAL;
    }
    {
      std::lock_guard lock(mutex);
      encoderName = "libx264";
    }
    frame->width = codec->width;
    frame->height = codec->height;
    frame->format = codec->pix_fmt;
    // As after startWriting: the scaler's picture is allocated when first needed, and a picture
    // of the movie's size is encoded from its own planes.
    if (!wrapped) wrapped.reset(av_frame_alloc());
    return wrapped ? 0 : AVERROR(ENOMEM);
  }

  int encode(Item& item) {
    int held = writeHeldSample(item.pts);
    if (held < 0) return held;
    if (!item.picture) {
      heldSample = std::move(item);
      return 0;
    }
    if (!codec) {
      if (encoderOpenFailed) return AVERROR_EXTERNAL;
      int opened = openEncoderAfterSamples();
      if (opened < 0) return opened;
    }
    AVFrame* toSend = frame.get();
    int rc;
    if (canWrap(*item.picture)) {
      rc = wrapPicture(std::move(item.picture), wrapped.get());
      if (rc < 0) return rc;
      toSend = wrapped.get();
    } else {
      // The scaler's picture is allocated when it is first needed: a recording at the movie's
      // size never needs it.
      rc = frame->buf[0] ? av_frame_make_writable(frame.get()) : av_frame_get_buffer(frame.get(), 0);
      if (rc < 0) return rc;
      if (item.picture != lastScaled) {
        lastScaled.reset();
        rc = scaler.scale(*item.picture, frame.get());
        if (rc < 0) return rc;
        lastScaled = std::move(item.picture);
      }
      item.picture.reset();
    }
    if (hwFrame) {
      av_frame_unref(hwFrame.get());
      rc = av_hwframe_get_buffer(codec->hw_frames_ctx, hwFrame.get(), 0);
      if (rc >= 0) rc = av_hwframe_transfer_data(hwFrame.get(), frame.get(), 0);
      if (rc < 0) return rc;
      toSend = hwFrame.get();
    }
    toSend->pts = item.pts;
    rc = avcodec_send_frame(codec.get(), toSend);
    // The encoder keeps its own reference if it needs the picture longer.
    if (toSend == wrapped.get()) av_frame_unref(wrapped.get());
    if (rc < 0) return rc;
    return drainPackets();
  }

  void run() {
    bool ok = true;
    for (;;) {
      Item item;
      bool flush = false;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return cancelled || finishing || flushRequested || !queue.empty(); });
        if (cancelled) return;
        if (!queue.empty()) {
          item = std::move(queue.front());
          queue.pop_front();
          room.notify_all();
        } else if (flushRequested) {
          flushRequested = false;
          flush = true;
        } else {
          break;  // finishing, and everything queued is encoded
        }
      }
      if (!ok) continue;  // after a failure, drop pictures until finish or cancel
      // Paused: the fragment under way goes to the file now, so a recording killed while paused
      // keeps what came before the pause (all but the last picture, which waits for its length).
      int rc = flush ? av_write_frame(output.get(), nullptr) : encode(item);
      if (rc < 0) {
        fail(ffmpegError("encoding a picture failed", rc));
        ok = false;
      }
    }
    if (ok) {
      int64_t endPts;
      {
        std::lock_guard lock(mutex);
        endPts = sessionEndPts;
      }
      // The last sample lasts until the session's end, as long as a sample can last.
      int rc = heldSample ? writeHeldSample(std::clamp(endPts, heldSample->pts + 1, heldSample->pts + INT32_MAX)) : 0;
      if (rc >= 0 && codec) rc = avcodec_send_frame(codec.get(), nullptr);
      if (rc >= 0 && codec) rc = drainPackets();
      if (rc >= 0) rc = av_write_trailer(output.get());
      if (rc < 0) fail(ffmpegError("finishing the movie failed", rc));
    }
    if (output && output->pb) avio_closep(&output->pb);
    int expected = static_cast<int>(MovieWriterStatus::writing);
    status.compare_exchange_strong(expected, static_cast<int>(MovieWriterStatus::completed));
    std::function<void()> done;
    {
      std::lock_guard lock(mutex);
      done = std::move(completion);
    }
    if (done) done();
  }
};

std::shared_ptr<MovieWriterInput> MovieWriterInput::create(MediaType type, const VideoOutputSettings& settings) {
  if (type != MediaType::video) return nullptr;
  return std::shared_ptr<MovieWriterInput>(new MovieWriterInput(settings));
}

std::shared_ptr<MovieWriterInput> MovieWriterInput::create(MediaType type, const VideoOutputSettings& settings,
                                                           const H264FormatDescription& sourceFormatHint) {
  std::shared_ptr<MovieWriterInput> input = create(type, settings);
  if (input) input->sourceFormatHint_ = sourceFormatHint;
  return input;
}

bool MovieWriterInput::appendSampleBuffer(const EncodedSample& sample) {
  return writer_ && sourceFormatHint_ && writer_->appendSample(sample);
}

bool MovieWriterInput::isReadyForMoreMediaData() const { return writer_ && writer_->readyForMore(*this); }

void MovieWriterInput::markAsFinished() {
  if (writer_) writer_->markInputFinished();
}

std::unique_ptr<PixelBufferAdaptor> PixelBufferAdaptor::create(std::shared_ptr<MovieWriterInput> input) {
  if (!input) return nullptr;
  return std::unique_ptr<PixelBufferAdaptor>(new PixelBufferAdaptor(std::move(input)));
}

bool PixelBufferAdaptor::appendPixelBuffer(PixelBuffer* buffer, MediaTime presentationTime) {
  if (!buffer || !input_->writer_) return false;
  return input_->writer_->append(*input_, buffer, presentationTime);
}

MovieWriter::MovieWriter(const std::string& path, std::unique_ptr<Impl> impl)
    : path_(path), impl_(std::move(impl)) {}

std::unique_ptr<MovieWriter> MovieWriter::create(const std::string& path, MovieFileType, std::string* error) {
  if (path.empty()) {
    if (error) *error = "no output path";
    return nullptr;
  }
  if (!av_guess_format("mov", nullptr, nullptr)) {
    if (error) *error = "the QuickTime muxer is not available";
    return nullptr;
  }
  return std::unique_ptr<MovieWriter>(new MovieWriter(path, std::make_unique<Impl>()));
}

MovieWriter::~MovieWriter() {
  // A writer dropped while writing finishes its movie rather than lose the recording.
  if (impl_->thread.joinable()) {
    std::lock_guard lock(impl_->mutex);
    impl_->finishing = true;
    impl_->wake.notify_all();
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->input) impl_->input->writer_ = nullptr;
}

bool MovieWriter::canApplyOutputSettings(const VideoOutputSettings& s, MediaType type) const {
  if (type != MediaType::video) return false;
  if (evenEncoderDimension(s.width) < 2 || evenEncoderDimension(s.height) < 2) return false;
  if (evenEncoderDimension(s.width) > 16384 || evenEncoderDimension(s.height) > 16384) return false;
  if (!(s.compression.averageBitRate > 0) || !(s.compression.maxKeyFrameInterval >= 1)) return false;
  if (s.codec == VideoCodecType::h264) return avcodec_find_encoder_by_name("libx264") != nullptr;
  // HEVC: whether a hardware encoder opens is only known when it is opened in startWriting.
  return true;
}

bool MovieWriter::canAddInput(const MovieWriterInput& input) const {
  const std::optional<H264FormatDescription>& hint = input.sourceFormatHint();
  const VideoOutputSettings& s = input.outputSettings();
  // Samples are copied as they are: the track's size must be theirs.
  if (hint && (s.codec != VideoCodecType::h264 || hint->width() != evenEncoderDimension(s.width) ||
               hint->height() != evenEncoderDimension(s.height)))
    return false;
  return !impl_->input && status() == MovieWriterStatus::unknown && canApplyOutputSettings(s, input.mediaType());
}

void MovieWriter::addInput(std::shared_ptr<MovieWriterInput> input) {
  if (!input || !canAddInput(*input)) return;
  input->writer_ = this;
  impl_->input = std::move(input);
}

MovieWriterStatus MovieWriter::status() const { return static_cast<MovieWriterStatus>(impl_->status.load()); }

bool MovieWriter::hasStartedWriting() const { return impl_->started.load(); }

std::string MovieWriter::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

int MovieWriter::encodedWidth() const { return impl_->stream ? impl_->stream->codecpar->width : 0; }
int MovieWriter::encodedHeight() const { return impl_->stream ? impl_->stream->codecpar->height : 0; }
std::string MovieWriter::encoderName() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->encoderName;
}

namespace {

void setCommonEncoderFields(AVCodecContext* c, const VideoOutputSettings& s, int32_t timescale, bool globalHeader) {
  c->width = evenEncoderDimension(s.width);
  c->height = evenEncoderDimension(s.height);
  c->time_base = AVRational{1, timescale};
  c->bit_rate = std::llround(s.compression.averageBitRate);
  c->gop_size = static_cast<int>(std::lround(s.compression.maxKeyFrameInterval));
  if (!s.compression.allowFrameReordering) c->max_b_frames = 0;
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

CodecContextPtr openH264(const VideoOutputSettings& s, int32_t timescale, bool globalHeader, std::string* error) {
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder) {
    *error = "the H.264 encoder libx264 is not available";
    return nullptr;
  }
  CodecContextPtr c(avcodec_alloc_context3(encoder));
  setCommonEncoderFields(c.get(), s, timescale, globalHeader);
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->keyint_min = c->gop_size;  // key frames at a fixed interval, not at scene cuts
  c->thread_count = std::clamp(av_cpu_count(), 1, 16);
  bool large = static_cast<int64_t>(c->width) * c->height > kLargePictureArea;
  av_opt_set(c->priv_data, "preset", large ? "ultrafast" : "superfast", 0);
  if (s.compression.profileLevel) av_opt_set(c->priv_data, "profile", "high", 0);
  std::string params = "scenecut=0";
  if (!s.compression.allowFrameReordering) params += ":bframes=0";
  if (s.compression.entropyMode) params += s.compression.entropyMode == H264EntropyMode::cabac ? ":cabac=1" : ":cabac=0";
  // ultrafast turns the 8x8 transform off, which would drop the stream to Main profile.
  if (large) params += ":8x8dct=1";
  av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
  int rc = avcodec_open2(c.get(), encoder, nullptr);
  if (rc < 0) {
    *error = ffmpegError("cannot open libx264", rc);
    return nullptr;
  }
  return c;
}

// The hardware HEVC encoder that the capability probe found for this size, set up as the probe
// set it up, so the device never claims HEVC that the writer cannot open.
CodecContextPtr openHardwareHevc(const VideoOutputSettings& s, int32_t timescale, bool globalHeader,
                                 BufferRefPtr* device, std::string* name, std::string* error) {
  const int width = evenEncoderDimension(s.width), height = evenEncoderDimension(s.height);
  const std::string found = EncoderCapability::hevcEncoder(width, height);
  if (found.empty()) {
    *error = "HEVC needs a hardware encoder and none opens at " + std::to_string(width) + "x" + std::to_string(height);
    return nullptr;
  }
  HardwareEncoderRequest request;
  request.width = width;
  request.height = height;
  request.timeBase = AVRational{1, timescale};
  request.bitRate = std::llround(s.compression.averageBitRate);
  request.gopSize = static_cast<int>(std::lround(s.compression.maxKeyFrameInterval));
  request.noFrameReordering = !s.compression.allowFrameReordering;
  request.globalHeader = globalHeader;
  OpenedHardwareEncoder opened = openHardwareHevcEncoder(found, request);
  if (!opened.codec) {
    *error = "cannot open the HEVC encoder " + found;
    return nullptr;
  }
  *device = std::move(opened.device);
  *name = found;
  return std::move(opened.codec);
}

}  // namespace

bool MovieWriter::startWriting() {
  Impl& d = *impl_;
  if (status() != MovieWriterStatus::unknown) return false;
  if (!d.input) {
    d.fail("no input was added");
    return false;
  }
  const VideoOutputSettings& s = d.input->outputSettings();
  int32_t timescale = d.input->mediaTimeScale() > 0 ? d.input->mediaTimeScale() : movieTimeScale_;
  if (timescale <= 0 || movieTimeScale_ <= 0) {
    d.fail("invalid time scale");
    return false;
  }
  d.trackTimescale = timescale;

  AVFormatContext* raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, "mov", path_.c_str());
  if (rc < 0) {
    d.fail(ffmpegError("cannot create the movie muxer", rc));
    return false;
  }
  d.output.reset(raw);
  bool globalHeader = d.output->oformat->flags & AVFMT_GLOBALHEADER;

  std::string err;
  std::string encoderName;
  d.copyFormat = d.input->sourceFormatHint();
  if (d.copyFormat && (s.codec != VideoCodecType::h264 || d.copyFormat->width() != evenEncoderDimension(s.width) ||
                       d.copyFormat->height() != evenEncoderDimension(s.height))) {
    d.fail("the stream to copy is not the track's size");
    return false;
  }
  if (d.copyFormat) {
    encoderName = "copy";
  } else if (s.codec == VideoCodecType::h264) {
    d.codec = openH264(s, timescale, globalHeader, &err);
    encoderName = "libx264";
  } else {
    d.codec = openHardwareHevc(s, timescale, globalHeader, &d.hwDevice, &encoderName, &err);
  }
  if (!d.codec && !d.copyFormat) {
    d.fail(err);
    return false;
  }
  {
    std::lock_guard lock(d.mutex);
    d.encoderName = encoderName;
  }

  d.stream = avformat_new_stream(d.output.get(), nullptr);
  if (!d.stream) {
    d.fail("cannot add the video track");
    return false;
  }
  if (d.copyFormat) {
    // The stream's own configuration is the sample description.
    AVCodecParameters* par = d.stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = d.copyFormat->width();
    par->height = d.copyFormat->height();
    par->format = AV_PIX_FMT_YUV420P;
    const std::vector<uint8_t>& avcC = d.copyFormat->avcC();
    par->extradata = static_cast<uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) {
      d.fail("no memory for the track's configuration");
      return false;
    }
    std::copy(avcC.begin(), avcC.end(), par->extradata);
    par->extradata_size = static_cast<int>(avcC.size());
  } else {
    avcodec_parameters_from_context(d.stream->codecpar, d.codec.get());
  }
  d.stream->time_base = AVRational{1, timescale};

  rc = avio_open(&d.output->pb, path_.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) {
    d.fail(ffmpegError("cannot create " + path_, rc));
    return false;
  }
  AVDictionary* options = nullptr;
  // Fragments at every key frame with an empty initial moov: everything up to the last
  // complete fragment stays playable if the process dies or the power goes.
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  // Each fragment reaches the file as soon as the muxer writes it, not when the output buffer
  // fills: at a small size that would keep seconds of a recording in memory only.
  d.output->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  av_dict_set_int(&options, "movie_timescale", movieTimeScale_, 0);
  av_dict_set_int(&options, "video_track_timescale", timescale, 0);
  rc = avformat_write_header(d.output.get(), &options);
  av_dict_free(&options);
  if (rc < 0) {
    d.fail(ffmpegError("cannot write the movie header", rc));
    avio_closep(&d.output->pb);
    ::unlink(path_.c_str());
    return false;
  }

  d.frame.reset(av_frame_alloc());
  d.packet.reset(av_packet_alloc());
  if (!d.frame || !d.packet) {
    d.fail("no memory for a picture");
    return false;
  }
  if (!d.codec) return startThread();
  d.frame->width = d.codec->width;
  d.frame->height = d.codec->height;
  d.frame->format = d.codec->hw_frames_ctx
                        ? reinterpret_cast<AVHWFramesContext*>(d.codec->hw_frames_ctx->data)->sw_format
                        : d.codec->pix_fmt;
  if (d.codec->hw_frames_ctx) d.hwFrame.reset(av_frame_alloc());
  d.wrapped.reset(av_frame_alloc());
  return startThread();
}

bool MovieWriter::startThread() {
  impl_->status = static_cast<int>(MovieWriterStatus::writing);
  impl_->started = true;
  impl_->thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "movie-writer");
    impl_->run();
  });
  return true;
}

void MovieWriter::startSessionAtSourceTime(MediaTime time) {
  std::lock_guard lock(impl_->mutex);
  impl_->sessionStart = time.isValid() ? time : kMediaTimeZero;
  impl_->wallStart = Clock::now();
  impl_->pausedBefore = {};
  impl_->sessionStarted = true;
}

void MovieWriter::endSessionAtSourceTime(MediaTime time) {
  std::lock_guard lock(impl_->mutex);
  if (!time.isValid() || !impl_->sessionStarted || impl_->trackTimescale <= 0) return;
  impl_->sessionEndPts =
      MediaTimeConvertScale(MediaTimeSubtract(impl_->withoutPauses(time), impl_->sessionStart), impl_->trackTimescale)
          .value -
      impl_->ptsShift;
}

void MovieWriter::pause() {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  if (d.paused) return;
  d.paused = true;
  d.pauseStart = Clock::now();
  d.flushRequested = true;
  d.wake.notify_all();
}

void MovieWriter::resume() {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  if (!d.paused) return;
  d.pausedBefore = d.pausedUntil(Clock::now());
  d.paused = false;
  d.awaitKeyFrame = true;
}

bool MovieWriter::isPaused() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->paused;
}

MediaTime MovieWriter::recordedTime() const {
  const Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  if (!d.sessionStarted) return kMediaTimeZero;
  const Clock::time_point now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - d.wallStart - d.pausedUntil(now)).count();
  return MediaTimeMake(std::llround(seconds * 1'000'000), 1'000'000);
}

MediaTime MovieWriter::lastAppendedTime() const {
  const Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  if (d.lastPts < 0) return kMediaTimeInvalid;
  return MediaTimeAdd(d.sessionStart, MediaTimeMake(d.lastPts, d.trackTimescale));
}

bool MovieWriter::readyForMore(const MovieWriterInput& input) const {
  const Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  if (status() != MovieWriterStatus::writing || !d.sessionStarted || d.inputFinished || d.finishing) return false;
  if (d.paused || d.queue.size() >= kQueueCapacity) return false;
  if (!input.expectsMediaDataInRealTime() || !d.lastTime.isValid()) return true;
  MediaTime step = d.lastInterval.isValid() ? d.lastInterval : MediaTimeMake(1, d.trackTimescale);
  double next = MediaTimeGetSeconds(MediaTimeSubtract(MediaTimeAdd(d.lastTime, step), d.sessionStart));
  const Clock::time_point now = Clock::now();
  double elapsed = std::chrono::duration<double>(now - d.wallStart - d.pausedUntil(now)).count();
  return next <= elapsed;
}

bool MovieWriter::append(MovieWriterInput&, PixelBuffer* buffer, MediaTime time) {
  Impl::Item item;
  item.picture = retainPixelBuffer(buffer);
  return impl_->enqueue(std::move(item), time, false);
}

bool MovieWriter::appendSample(const EncodedSample& sample) {
  Impl& d = *impl_;
  const H264FormatDescription& track = *d.input->sourceFormatHint();
  const H264FormatDescription& format = sample.format ? *sample.format : track;
  if (format.width() != track.width() || format.height() != track.height() ||
      format.nalLengthSize() != track.nalLengthSize())
    return false;
  if (!sample.packet || sample.packet->size <= 0) return false;
  const std::span<const uint8_t> bytes(sample.packet->data, static_cast<size_t>(sample.packet->size));
  const H264SampleLayout layout = inspectH264Sample(bytes, format.nalLengthSize());
  if (!layout.wellFormed) return false;
  Impl::Item item;
  item.keyFrame = layout.keyFrame;
  bool inBand;
  {
    std::lock_guard lock(d.mutex);
    // A configuration other than the last one in force goes in-band before its first sample.
    const H264FormatDescription& previous = d.lastSampleFormat ? *d.lastSampleFormat : track;
    inBand = !(format == previous);
  }
  if (inBand) {
    // Once per change of configuration: the parameter sets and the sample in one new packet.
    std::vector<uint8_t> joined = format.parameterSetsInBand();
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    item.sample = Impl::packetWithBytes(joined);
  } else {
    // The sample's own bytes, by reference (a packet without a buffer of its own is copied).
    item.sample.reset(av_packet_alloc());
    if (item.sample && av_packet_ref(item.sample.get(), sample.packet) < 0) item.sample.reset();
  }
  if (!item.sample) return false;
  if (!d.enqueue(std::move(item), sample.presentationTime, true)) return false;
  std::lock_guard lock(d.mutex);
  d.lastSampleFormat = sample.format;
  return true;
}

bool MovieWriter::Impl::enqueue(Item item, MediaTime time, bool streamTime) {
  Impl& d = *this;
  auto status = [&d] { return static_cast<MovieWriterStatus>(d.status.load()); };
  if (!time.isValid()) return false;
  std::unique_lock lock(d.mutex);
  if (!d.sessionStarted || d.inputFinished || d.finishing || d.paused) return false;
  if (streamTime && d.awaitKeyFrame && !item.keyFrame) return false;
  d.room.wait(lock, [&] {
    return d.queue.size() < kQueueCapacity || d.cancelled || status() != MovieWriterStatus::writing;
  });
  if (d.cancelled || status() != MovieWriterStatus::writing || d.paused || d.inputFinished || d.finishing)
    return false;
  // Where it lies in the movie is known only now: a pause may have ended while this waited.
  const MediaTime movieTime = streamTime ? d.withoutPauses(time) : time;
  int64_t pts = MediaTimeConvertScale(MediaTimeSubtract(movieTime, d.sessionStart), d.trackTimescale).value;
  if (pts < 0) return false;
  pts = d.guardTimestamp(pts);
  if (pts <= d.lastPts) return false;
  if (streamTime) d.awaitKeyFrame = false;
  if (d.lastTime.isValid()) d.lastInterval = MediaTimeSubtract(movieTime, d.lastTime);
  d.lastTime = movieTime;
  if (d.lastPts >= 0) d.lastStepTicks = pts - d.lastPts;
  d.lastPts = pts;
  item.pts = pts;
  d.queue.push_back(std::move(item));
  d.wake.notify_all();
  return true;
}

void MovieWriter::markInputFinished() {
  std::lock_guard lock(impl_->mutex);
  impl_->inputFinished = true;
}

void MovieWriter::finishWriting(std::function<void()> completion) {
  Impl& d = *impl_;
  std::unique_lock lock(d.mutex);
  if (d.finishing || d.cancelled) return;
  if (!d.thread.joinable()) {
    // Writing never started: report at once, still on a thread of ours.
    d.finishing = true;
    if (d.status == static_cast<int>(MovieWriterStatus::unknown)) {
      d.error = "finishing a movie that was never started";
      d.status = static_cast<int>(MovieWriterStatus::failed);
    }
    if (completion) d.thread = std::thread(std::move(completion));
    return;
  }
  d.finishing = true;
  d.inputFinished = true;
  d.completion = std::move(completion);
  d.wake.notify_all();
}

void MovieWriter::cancelWriting() {
  Impl& d = *impl_;
  MovieWriterStatus s = status();
  if (s == MovieWriterStatus::completed || s == MovieWriterStatus::cancelled) return;
  {
    std::lock_guard lock(d.mutex);
    d.cancelled = true;
    d.queue.clear();
    d.status = static_cast<int>(MovieWriterStatus::cancelled);
    d.wake.notify_all();
    d.room.notify_all();
  }
  if (d.thread.joinable() && d.thread.get_id() != std::this_thread::get_id()) d.thread.join();
  if (d.output && d.output->pb) avio_closep(&d.output->pb);
  if (d.output) ::unlink(path_.c_str());
}

}  // namespace lumavex
