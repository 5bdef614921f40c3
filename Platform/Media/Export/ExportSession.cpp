#include "ExportSession.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "DisplayRotation.h"
#include "FFmpegHandles.h"
#include "Log.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

constexpr lumavex::Log kLog{"ExportSession"};

namespace lumavex {

using namespace media;
using Segment = MutableCompositionTrack::Segment;

namespace {

// Copied video is stamped in 90 kHz ticks: fine enough for any stretch of a frame-counted
// movie (a 30 fps movie squeezed to half its length still lands on whole ticks).
constexpr AVRational kVideoTimeBase{1, 90000};
constexpr int64_t kAacBitRatePerChannel = 96000;
constexpr int64_t kAacMaxBitRate = 320000;

long double seconds(MediaTime t) { return static_cast<long double>(t.value) / t.timescale; }

// The one conversion from a source timestamp to the composition's timeline: linear within the
// segment, from source time base `in` to output time base `out`.
int64_t mapToTimeline(int64_t ts, AVRational in, const Segment& seg, AVRational out) {
  long double s = static_cast<long double>(ts) * in.num / in.den;
  long double t = seconds(seg.target.start) +
                  (s - seconds(seg.source.start)) * seconds(seg.target.duration) / seconds(seg.source.duration);
  return std::llround(t * out.den / out.num);
}

bool sameSource(const std::vector<Segment>& segs) {
  for (const auto& s : segs)
    if (s.path != segs.front().path || s.streamIndex != segs.front().streamIndex) return false;
  return true;
}

// Produces the packets of one output track in timeline order, one ahead.
class Feeder {
 public:
  virtual ~Feeder() = default;
  // Makes a packet pending unless the track is done. Negative on error.
  virtual int fill() = 0;
  bool hasPending() const { return hasPending_; }
  AVPacket* pending() { return packet_.get(); }
  void taken() { hasPending_ = false; }
  bool done() const { return done_; }
  double pendingSeconds() const { return packet_->dts * av_q2d(stream_->time_base); }

 protected:
  PacketPtr packet_{av_packet_alloc()};
  AVStream* stream_ = nullptr;
  bool hasPending_ = false;
  bool done_ = false;
};

class VideoFeeder : public Feeder {
 public:
  int open(const MutableCompositionTrack& track, AVFormatContext* output, std::string* error) {
    segments_ = track.segments();
    if (!sameSource(segments_)) {
      *error = "a video track made from several sources cannot be copied";
      return AVERROR(EINVAL);
    }
    input_ = openInput(segments_.front().path, error);
    if (!input_) return AVERROR(EIO);
    streamIndex_ = segments_.front().streamIndex;
    if (streamIndex_ < 0 || streamIndex_ >= static_cast<int>(input_->nb_streams)) {
      *error = "no such video track in " + segments_.front().path;
      return AVERROR(EINVAL);
    }
    in_ = input_->streams[streamIndex_];
    stream_ = avformat_new_stream(output, nullptr);
    if (!stream_) return AVERROR(ENOMEM);
    int rc = avcodec_parameters_copy(stream_->codecpar, in_->codecpar);
    if (rc < 0) return rc;
    stream_->codecpar->codec_tag = 0;
    stream_->time_base = kVideoTimeBase;
    double degrees = track.preferredTransform().rotationDegrees();
    if (degrees != 0) {
      auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      if (!matrix) return AVERROR(ENOMEM);
      displayMatrixForClockwiseDegrees(degrees, matrix);
    }
    return seekToSegment();
  }

  int fill() override {
    while (!hasPending_ && !done_) {
      int rc = av_read_frame(input_.get(), packet_.get());
      if (rc == AVERROR_EOF) {
        if (++segment_ >= segments_.size()) {
          done_ = true;
          return 0;
        }
        if ((rc = seekToSegment()) < 0) return rc;
        continue;
      }
      if (rc < 0) return rc;
      if (packet_->stream_index != streamIndex_) {
        av_packet_unref(packet_.get());
        continue;
      }
      const Segment& seg = segments_[segment_];
      int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      long double at = static_cast<long double>(ts) * av_q2d(in_->time_base);
      // Half a tick of slack for sources whose time bases do not divide evenly.
      long double slack = 0.5L * av_q2d(in_->time_base);
      if (at < seconds(seg.source.start) - slack) {
        av_packet_unref(packet_.get());
        continue;
      }
      if (at >= seconds(MediaTimeRangeGetEnd(seg.source)) - slack) {
        av_packet_unref(packet_.get());
        if (++segment_ >= segments_.size()) {
          done_ = true;
          return 0;
        }
        if ((rc = seekToSegment()) < 0) return rc;
        continue;
      }
      int64_t pts = packet_->pts != AV_NOPTS_VALUE ? mapToTimeline(packet_->pts, in_->time_base, seg, kVideoTimeBase) : AV_NOPTS_VALUE;
      int64_t dts = packet_->dts != AV_NOPTS_VALUE ? mapToTimeline(packet_->dts, in_->time_base, seg, kVideoTimeBase) : pts;
      // Squeezing may round neighbours onto one tick: keep decode times strictly rising.
      if (lastDts_ != AV_NOPTS_VALUE && dts <= lastDts_) dts = lastDts_ + 1;
      if (pts != AV_NOPTS_VALUE && pts < dts) pts = dts;
      lastDts_ = dts;
      if (packet_->duration > 0) {
        long double factor = seconds(seg.target.duration) / seconds(seg.source.duration);
        packet_->duration = std::max<int64_t>(
            1, std::llround(packet_->duration * av_q2d(in_->time_base) * factor / av_q2d(kVideoTimeBase)));
      }
      if (pts != AV_NOPTS_VALUE && isLastKnownSample(packet_->dts)) {
        // A fragmented movie's last sample comes out of the demuxer with a default duration,
        // whatever it was written with (a picture that stayed on screen until the recording
        // stopped): the inserted range lasts to its end all the same. For a sample that only
        // ends the fragments read so far this is harmless: the muxer times every sample but the
        // last by the next one.
        const int64_t end = std::llround((seconds(seg.target.start) + seconds(seg.target.duration)) / av_q2d(kVideoTimeBase));
        packet_->duration = std::max<int64_t>(packet_->duration, end - pts);
      }
      packet_->pts = pts;
      packet_->dts = dts;
      packet_->pos = -1;
      packet_->stream_index = stream_->index;
      hasPending_ = true;
    }
    return 0;
  }

 private:
  bool isLastKnownSample(int64_t dts) const {
    const int entries = avformat_index_get_entries_count(in_);
    const AVIndexEntry* last = entries > 0 ? avformat_index_get_entry(in_, entries - 1) : nullptr;
    return last && dts != AV_NOPTS_VALUE && last->timestamp == dts;
  }

  int seekToSegment() {
    const Segment& seg = segments_[segment_];
    if (MediaTimeCompare(seg.source.start, kMediaTimeZero) <= 0 && segment_ == 0) return 0;
    int64_t ts = av_rescale_q(seg.source.start.value, AVRational{1, seg.source.start.timescale}, in_->time_base);
    int rc = av_seek_frame(input_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD);
    return rc < 0 ? rc : 0;
  }

  InputFormatPtr input_;
  AVStream* in_ = nullptr;
  int streamIndex_ = 0;
  std::vector<Segment> segments_;
  size_t segment_ = 0;
  int64_t lastDts_ = AV_NOPTS_VALUE;
};

// Reads one audio track of the composition: decodes its segments in timeline order, places them
// at their times (silence in the gaps) and converts them to the output's rate as planar float,
// keeping the track's own channels, into a FIFO the mix takes from.
class AudioTrackReader {
 public:
  int open(const MutableCompositionTrack& track, std::string* error) {
    segments_ = track.segments();
    for (const auto& s : segments_) {
      if (std::fabs(static_cast<double>(seconds(s.source.duration) - seconds(s.target.duration))) > 0.001) {
        *error = "a stretched audio track cannot be exported";
        return AVERROR(EINVAL);
      }
    }
    if (!sameSource(segments_)) {
      *error = "an audio track made from several sources cannot be exported";
      return AVERROR(EINVAL);
    }
    input_ = openInput(segments_.front().path, error);
    if (!input_) return AVERROR(EIO);
    streamIndex_ = segments_.front().streamIndex;
    if (streamIndex_ < 0 || streamIndex_ >= static_cast<int>(input_->nb_streams)) {
      *error = "no such audio track in " + segments_.front().path;
      return AVERROR(EINVAL);
    }
    AVStream* in = input_->streams[streamIndex_];
    const AVCodec* decoder = avcodec_find_decoder(in->codecpar->codec_id);
    if (!decoder) {
      *error = "no decoder for the audio of " + segments_.front().path;
      return AVERROR_DECODER_NOT_FOUND;
    }
    decoder_.reset(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(decoder_.get(), in->codecpar);
    int rc = avcodec_open2(decoder_.get(), decoder, nullptr);
    if (rc < 0) return rc;
    sourceRate_ = decoder_->sample_rate;
    channels_ = std::clamp(decoder_->ch_layout.nb_channels, 1, 8);
    return 0;
  }

  int sourceRate() const { return sourceRate_; }
  int channels() const { return channels_; }

  // Sets up the conversion to the output rate, once the mix has chosen it.
  int start(int outputRate) {
    outputRate_ = outputRate;
    AVChannelLayout inLayout, outLayout;
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&inLayout, decoder_->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&inLayout, &decoder_->ch_layout);
    av_channel_layout_default(&outLayout, channels_);
    SwrContext* swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP, outputRate, &inLayout, decoder_->sample_fmt,
                                 sourceRate_, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0) return rc;
    resampler_.reset(swr);
    if ((rc = swr_init(swr)) < 0) return rc;
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, 4096));
    decoded_.reset(av_frame_alloc());
    readPacket_.reset(av_packet_alloc());
    return fifo_ ? 0 : AVERROR(ENOMEM);
  }

  // Decodes until `samples` are buffered or the track has ended.
  int buffer(int samples) {
    while (av_audio_fifo_size(fifo_.get()) < samples && !inputDone_) {
      int rc = produce();
      if (rc < 0) return rc;
    }
    return 0;
  }
  int available() const { return av_audio_fifo_size(fifo_.get()); }
  bool ended() const { return inputDone_ && available() == 0; }
  // Moves up to `samples` buffered samples into `planes` (one per channel); returns how many.
  int take(float* const* planes, int samples) {
    return av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(const_cast<float**>(planes)), samples);
  }

 private:
  int64_t outputSample(MediaTime t) const { return std::llround(seconds(t) * outputRate_); }
  int64_t sourceSample(MediaTime t) const { return std::llround(seconds(t) * sourceRate_); }

  int pushToFifo(const uint8_t* const* data, int samples) {
    int capacity = swr_get_out_samples(resampler_.get(), samples);
    if (capacity <= 0) return 0;
    uint8_t** out = nullptr;
    int rc = av_samples_alloc_array_and_samples(&out, nullptr, channels_, capacity, AV_SAMPLE_FMT_FLTP, 0);
    if (rc < 0) return rc;
    int n = swr_convert(resampler_.get(), out, capacity, const_cast<const uint8_t**>(data), samples);
    if (n > 0) {
      av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out), n);
      fifoTotal_ += n;
    }
    av_freep(&out[0]);
    av_freep(&out);
    return n < 0 ? n : 0;
  }

  int padSilenceTo(int64_t sample) {
    int64_t missing = sample - fifoTotal_;
    if (missing <= 0) return 0;
    uint8_t** silence = nullptr;
    int chunk = static_cast<int>(std::min<int64_t>(missing, 4096));
    int rc = av_samples_alloc_array_and_samples(&silence, nullptr, channels_, chunk, AV_SAMPLE_FMT_FLTP, 0);
    if (rc < 0) return rc;
    av_samples_set_silence(silence, 0, chunk, channels_, AV_SAMPLE_FMT_FLTP);
    while (missing > 0) {
      int n = static_cast<int>(std::min<int64_t>(missing, chunk));
      av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(silence), n);
      fifoTotal_ += n;
      missing -= n;
    }
    av_freep(&silence[0]);
    av_freep(&silence);
    return 0;
  }

  // Decodes some input of the current segment into the FIFO, or moves to the next segment.
  int produce() {
    if (segment_ >= segments_.size()) {
      inputDone_ = true;
      return pushToFifo(nullptr, 0);  // what the resampler still holds
    }
    const Segment& seg = segments_[segment_];
    if (!segmentStarted_) {
      int rc = padSilenceTo(outputSample(seg.target.start));
      if (rc < 0) return rc;
      // Segments are read from the start of the file, counting samples.
      avcodec_flush_buffers(decoder_.get());
      rc = av_seek_frame(input_.get(), streamIndex_, 0, AVSEEK_FLAG_BACKWARD);
      if (rc < 0 && segment_ > 0) return rc;
      sourcePos_ = 0;
      sourceEof_ = false;
      segmentStarted_ = true;
    }
    int64_t from = sourceSample(seg.source.start), to = sourceSample(MediaTimeRangeGetEnd(seg.source));
    int rc = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (rc == AVERROR(EAGAIN) && !sourceEof_) {
      rc = av_read_frame(input_.get(), readPacket_.get());
      if (rc == AVERROR_EOF) {
        sourceEof_ = true;
        return avcodec_send_packet(decoder_.get(), nullptr);
      }
      if (rc < 0) return rc;
      if (readPacket_->stream_index == streamIndex_) rc = avcodec_send_packet(decoder_.get(), readPacket_.get());
      av_packet_unref(readPacket_.get());
      return rc == AVERROR_INVALIDDATA ? 0 : rc;
    }
    if (rc == AVERROR_EOF || rc == AVERROR(EAGAIN) || sourcePos_ >= to) {
      // The segment has ended (or its source ran out early).
      av_frame_unref(decoded_.get());
      ++segment_;
      segmentStarted_ = false;
      return 0;
    }
    if (rc < 0) return rc;
    int64_t begin = sourcePos_, end = sourcePos_ + decoded_->nb_samples;
    sourcePos_ = end;
    int64_t keepFrom = std::max(begin, from), keepTo = std::min(end, to);
    if (keepTo > keepFrom) {
      int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(decoded_->format));
      bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(decoded_->format));
      int channels = decoded_->ch_layout.nb_channels;
      const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
      int64_t skip = keepFrom - begin;
      for (int c = 0; c < (planar ? channels : 1) && c < AV_NUM_DATA_POINTERS; ++c)
        planes[c] = decoded_->extended_data[c] + skip * bytesPerSample * (planar ? 1 : channels);
      rc = pushToFifo(planes, static_cast<int>(keepTo - keepFrom));
    }
    av_frame_unref(decoded_.get());
    return rc < 0 ? rc : 0;
  }

  std::vector<Segment> segments_;
  size_t segment_ = 0;
  bool segmentStarted_ = false;
  InputFormatPtr input_;
  int streamIndex_ = 0;
  CodecContextPtr decoder_;
  SwrPtr resampler_;
  AudioFifoPtr fifo_;
  FramePtr decoded_;
  PacketPtr readPacket_;
  int sourceRate_ = 0;
  int channels_ = 1;
  int outputRate_ = 0;
  int64_t sourcePos_ = 0;   // source samples decoded in the current segment's file
  int64_t fifoTotal_ = 0;   // output samples put into the FIFO so far
  bool sourceEof_ = false;
  bool inputDone_ = false;
};

// Keeps a sum of sound tracks within full scale. Below it the signal passes untouched (unity
// gain, so mixing never halves a source); a sample whose peak across the channels would exceed
// it lowers the gain at once to exactly full scale, and the gain recovers over ~50 ms.
class PeakLimiter {
 public:
  void setSampleRate(int rate) { release_ = static_cast<float>(std::exp(-1.0 / (kReleaseSeconds * rate))); }
  void process(float* const* planes, int channels, int samples) {
    for (int i = 0; i < samples; ++i) {
      float peak = 0;
      for (int c = 0; c < channels; ++c) peak = std::max(peak, std::fabs(planes[c][i]));
      if (peak * gain_ > kCeiling) gain_ = kCeiling / peak;
      if (gain_ < 1.0f)
        for (int c = 0; c < channels; ++c) planes[c][i] *= gain_;
      gain_ = 1.0f - (1.0f - gain_) * release_;
    }
  }

 private:
  static constexpr float kCeiling = 1.0f;
  static constexpr double kReleaseSeconds = 0.05;
  float gain_ = 1.0f;
  float release_ = 0.0f;
};

// The movie's one sound track: every audio track of the composition, mixed at unity gain
// (a mono track plays on every channel), limited to full scale and encoded to AAC.
class AudioFeeder : public Feeder {
 public:
  int open(const std::vector<const MutableCompositionTrack*>& tracks, AVFormatContext* output, std::string* error) {
    int channels = 1;
    int sourceRate = 0;
    for (const auto* track : tracks) {
      auto reader = std::make_unique<AudioTrackReader>();
      int rc = reader->open(*track, error);
      if (rc < 0) return rc;
      if (!sourceRate) sourceRate = reader->sourceRate();
      channels = std::max(channels, reader->channels());
      readers_.push_back(std::move(reader));
    }

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) {
      *error = "no AAC encoder";
      return AVERROR_ENCODER_NOT_FOUND;
    }
    encoder_.reset(avcodec_alloc_context3(aac));
    int rate = 48000;
    for (const int* r = aac->supported_samplerates; r && *r; ++r)
      if (*r == sourceRate) rate = sourceRate;
    encoder_->sample_rate = rate;
    av_channel_layout_default(&encoder_->ch_layout, channels);
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->bit_rate = std::min(kAacMaxBitRate, kAacBitRatePerChannel * channels);
    encoder_->time_base = AVRational{1, rate};
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(encoder_.get(), aac, nullptr);
    if (rc < 0) return rc;
    for (auto& reader : readers_)
      if ((rc = reader->start(rate)) < 0) return rc;
    limiter_.setSampleRate(rate);
    const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    scratch_.assign(static_cast<size_t>(channels) * frameSize, 0.0f);

    stream_ = avformat_new_stream(output, nullptr);
    if (!stream_) return AVERROR(ENOMEM);
    rc = avcodec_parameters_from_context(stream_->codecpar, encoder_.get());
    stream_->time_base = encoder_->time_base;
    frame_.reset(av_frame_alloc());
    return rc;
  }

  int fill() override {
    while (!hasPending_ && !done_) {
      int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
      if (rc == 0) {
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        hasPending_ = true;
        return 0;
      }
      if (rc == AVERROR_EOF) {
        done_ = true;
        return 0;
      }
      if (rc != AVERROR(EAGAIN)) return rc;
      if ((rc = feedEncoder()) < 0) return rc;
    }
    return 0;
  }

 private:
  // Sends one mixed frame (or the end) to the encoder, decoding more input as needed. A track
  // that has ended adds silence while the others go on.
  int feedEncoder() {
    const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    const int channels = encoder_->ch_layout.nb_channels;
    int length = 0;
    for (auto& reader : readers_) {
      int rc = reader->buffer(frameSize);
      if (rc < 0) return rc;
      length = std::max(length, std::min(reader->available(), frameSize));
    }
    if (length == 0) {
      if (flushed_) return AVERROR_EOF;
      flushed_ = true;
      return avcodec_send_frame(encoder_.get(), nullptr);
    }
    av_frame_unref(frame_.get());
    frame_->nb_samples = length;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = encoder_->sample_rate;
    av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
    int rc = av_frame_get_buffer(frame_.get(), 0);
    if (rc < 0) return rc;
    auto** mix = reinterpret_cast<float**>(frame_->extended_data);
    for (int c = 0; c < channels; ++c) std::fill_n(mix[c], length, 0.0f);
    float* planes[8];
    for (auto& reader : readers_) {
      const int own = reader->channels();
      for (int c = 0; c < own; ++c) planes[c] = scratch_.data() + static_cast<size_t>(c) * frameSize;
      const int got = reader->take(planes, length);
      for (int c = 0; c < channels; ++c) {
        // A mono track is heard on every channel at its own level; a track with fewer channels
        // than the mix leaves the others to the rest.
        const float* from = own == 1 ? planes[0] : (c < own ? planes[c] : nullptr);
        if (!from) continue;
        for (int i = 0; i < got; ++i) mix[c][i] += from[i];
      }
    }
    limiter_.process(mix, channels, length);
    frame_->pts = samplesSent_;
    samplesSent_ += length;
    return avcodec_send_frame(encoder_.get(), frame_.get());
  }

  std::vector<std::unique_ptr<AudioTrackReader>> readers_;
  CodecContextPtr encoder_;
  FramePtr frame_;
  PeakLimiter limiter_;
  std::vector<float> scratch_;
  int64_t samplesSent_ = 0;  // output samples sent to the encoder
  bool flushed_ = false;
};

}  // namespace

struct ExportSession::Impl {
  std::shared_ptr<const MutableComposition> composition;
  std::string preset;
  std::string outputPath;
  bool optimizeForNetwork = false;

  std::atomic<int> status{static_cast<int>(ExportSessionStatus::unknown)};
  std::atomic<float> progress{0};
  std::atomic<bool> cancelRequested{false};
  mutable std::mutex mutex;
  std::string error;  // guarded by mutex
  std::thread thread;

  // The export itself, on whichever thread runs it.
  void runToEnd() {
    status = static_cast<int>(ExportSessionStatus::exporting);
    std::string why;
    const ExportSessionStatus result = run(&why);
    finish(result, why);
  }

  void finish(ExportSessionStatus s, const std::string& why) {
    {
      std::lock_guard lock(mutex);
      if (!why.empty()) error = why;
    }
    if (s == ExportSessionStatus::failed) kLog("%s", why.c_str());
    if (s == ExportSessionStatus::completed) progress = 1.0f;
    status = static_cast<int>(s);
  }

  // Returns the final status; *why explains a failure.
  ExportSessionStatus run(std::string* why) {
    if (outputPath.empty()) {
      *why = "no output file was set";
      return ExportSessionStatus::failed;
    }
    double total = MediaTimeGetSeconds(composition->duration());
    std::vector<const MutableCompositionTrack*> tracks;
    for (const auto* t : composition->tracks())
      if (!t->segments().empty()) tracks.push_back(t);
    if (tracks.empty() || !(total > 0)) {
      *why = "the composition is empty";
      return ExportSessionStatus::failed;
    }

    // A temporary file beside the output, renamed over it at the end.
    std::filesystem::path out(outputPath);
    std::string tmpl = (out.parent_path() / ("." + out.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
      *why = "cannot create a file beside " + outputPath + ": " + std::strerror(errno);
      return ExportSessionStatus::failed;
    }
    ::fchmod(fd, 0644);  // mkstemp's 0600 would make the movie private after the rename
    ::close(fd);
    std::string tempPath = name.data();
    ExportSessionStatus result = write(tempPath, tracks, total, why);
    if (result == ExportSessionStatus::completed && ::rename(tempPath.c_str(), outputPath.c_str()) != 0) {
      *why = "cannot replace " + outputPath + ": " + std::strerror(errno);
      result = ExportSessionStatus::failed;
    }
    if (result != ExportSessionStatus::completed) ::unlink(tempPath.c_str());
    return result;
  }

  ExportSessionStatus write(const std::string& path, const std::vector<const MutableCompositionTrack*>& tracks,
                            double total, std::string* why) {
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, "mov", path.c_str());
    if (rc < 0) {
      *why = ffmpegError("cannot create the movie muxer", rc);
      return ExportSessionStatus::failed;
    }
    OutputFormatPtr output(raw);
    std::vector<std::unique_ptr<Feeder>> feeders;
    // Video first, as the recording engine adds it: players take the first track's matrix.
    std::vector<const MutableCompositionTrack*> audioTracks;
    for (const auto* t : tracks) {
      if (t->mediaType() != MediaType::video) {
        if (t->mediaType() == MediaType::audio) audioTracks.push_back(t);
        continue;
      }
      std::string err;
      auto f = std::make_unique<VideoFeeder>();
      rc = f->open(*t, output.get(), &err);
      feeders.push_back(std::move(f));
      if (rc < 0) {
        *why = err.empty() ? ffmpegError("cannot set up track " + std::to_string(t->trackID()), rc) : err;
        return ExportSessionStatus::failed;
      }
    }
    // Every audio track goes into the movie's one sound track, mixed.
    if (!audioTracks.empty()) {
      std::string err;
      auto f = std::make_unique<AudioFeeder>();
      rc = f->open(audioTracks, output.get(), &err);
      feeders.push_back(std::move(f));
      if (rc < 0) {
        *why = err.empty() ? ffmpegError("cannot set up the sound track", rc) : err;
        return ExportSessionStatus::failed;
      }
    }
    rc = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
      *why = ffmpegError("cannot write " + path, rc);
      return ExportSessionStatus::failed;
    }
    AVDictionary* options = nullptr;
    if (optimizeForNetwork) av_dict_set(&options, "movflags", "faststart", 0);
    rc = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (rc < 0) {
      *why = ffmpegError("cannot write the movie header", rc);
      return ExportSessionStatus::failed;
    }

    for (;;) {
      if (cancelRequested) return ExportSessionStatus::cancelled;
      Feeder* next = nullptr;
      for (auto& f : feeders) {
        if (!f->hasPending() && !f->done() && (rc = f->fill()) < 0) {
          *why = ffmpegError("reading or encoding failed", rc);
          return ExportSessionStatus::failed;
        }
        if (f->hasPending() && (!next || f->pendingSeconds() < next->pendingSeconds())) next = f.get();
      }
      if (!next) break;
      double at = next->pendingSeconds();
      rc = av_interleaved_write_frame(output.get(), next->pending());
      next->taken();
      if (rc < 0) {
        *why = ffmpegError("writing the movie failed", rc);
        return ExportSessionStatus::failed;
      }
      progress = static_cast<float>(std::clamp(at / total, 0.0, 0.99));
    }
    rc = av_write_trailer(output.get());
    if (rc >= 0) rc = avio_closep(&output->pb);
    if (rc < 0) {
      *why = ffmpegError("finishing the movie failed", rc);
      return ExportSessionStatus::failed;
    }
    return ExportSessionStatus::completed;
  }
};

ExportSession::ExportSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ExportSession> ExportSession::exportSessionWithAsset(
    std::shared_ptr<const MutableComposition> composition, const std::string& presetName) {
  if (!composition) return nullptr;
  if (presetName != kExportPresetHighestQuality && presetName != kExportPresetHEVCHighestQuality) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->composition = std::move(composition);
  impl->preset = presetName;
  return std::unique_ptr<ExportSession>(new ExportSession(std::move(impl)));
}

ExportSession::~ExportSession() {
  cancelExport();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void ExportSession::setOutputURL(const std::string& path) { impl_->outputPath = path; }
void ExportSession::setOutputFileType(MovieFileType) {}  // QuickTime is the only type there is
void ExportSession::setShouldOptimizeForNetworkUse(bool optimize) { impl_->optimizeForNetwork = optimize; }
const std::string& ExportSession::presetName() const { return impl_->preset; }

void ExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> completion) {
  Impl& d = *impl_;
  int expected = static_cast<int>(ExportSessionStatus::unknown);
  if (!d.status.compare_exchange_strong(expected, static_cast<int>(ExportSessionStatus::waiting))) return;
  d.thread = std::thread([&d, completion = std::move(completion)] {
    pthread_setname_np(pthread_self(), "export-session");
    d.runToEnd();
    if (completion) completion();
  });
}

void ExportSession::exportSynchronously() {
  Impl& d = *impl_;
  int expected = static_cast<int>(ExportSessionStatus::unknown);
  if (!d.status.compare_exchange_strong(expected, static_cast<int>(ExportSessionStatus::waiting))) return;
  d.runToEnd();
}

void ExportSession::cancelExport() { impl_->cancelRequested = true; }

float ExportSession::progress() const { return impl_->progress; }
ExportSessionStatus ExportSession::status() const { return static_cast<ExportSessionStatus>(impl_->status.load()); }

std::string ExportSession::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

}  // namespace lumavex
