#include "AudioSource.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/opt.h>
}

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace lumavex::media {

namespace {

// Packets a live input may hold ready before the oldest are dropped (about two seconds of a
// sound server's 50 ms blocks): the capture thread takes them as they come, so only a capture
// that has not started yet lets them pile up, and the recorder keeps the newest then anyway.
constexpr size_t kMaxQueuedPackets = 40;
// How long the destructor waits for a call into a live input to return before it leaves the
// reader thread to end by itself: a device returns within one block.
constexpr std::chrono::milliseconds kReturnGrace{250};

struct CodecParametersRelease {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersRelease>;

// Opens `device` (with `inputFormat`, or by probing a file when null) and finds its audio
// stream and decoder. Returns the error text, empty on success.
std::string openAudioInput(const AVInputFormat* inputFormat, const std::string& device, const std::string& description,
                           bool findStreamInfo, InputFormatPtr& input, int& streamIndex, const AVCodec*& codec) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, device.c_str(), inputFormat, nullptr);
  if (rc < 0) return ffmpegError("cannot open " + description, rc);
  input.reset(raw);
  if (findStreamInfo && (rc = avformat_find_stream_info(raw, nullptr)) < 0)
    return ffmpegError("cannot read " + description, rc);
  codec = nullptr;
  streamIndex = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (streamIndex < 0 || !codec) return description + " has no audio";
  return {};
}

}  // namespace

// What the source and its reader thread share; the last of the two to let go closes the input.
struct AudioSource::LiveReader {
  const AVInputFormat* inputFormat = nullptr;
  std::string device, description;

  mutable std::mutex mutex;
  std::condition_variable changed;  // opened, a packet, the end, a call returned, interrupted, abandoned
  // Guarded by `mutex`.
  bool opened = false;
  std::string openError;            // empty when open
  std::deque<PacketPtr> packets;    // of the audio stream, oldest first
  std::chrono::steady_clock::time_point lastPacket;  // when the input last gave one (or opened)
  int readError = 0;                // the input ended (AVERROR_EOF) or failed; after `packets`
  bool inCall = false;              // the thread is inside a call into the input
  bool interrupted = false;         // reads return AVERROR_EXIT
  bool abandoned = false;           // the source is gone: the thread ends

  // Written by the thread before `opened`, then read-only.
  InputFormatPtr input;  // used by the thread only, until it ends
  CodecParametersPtr parameters;
  int streamIndex = -1;
  const AVCodec* codec = nullptr;

  // The reader thread.
  void run() {
    std::unique_lock lock(mutex);
    inCall = true;
    lock.unlock();
    InputFormatPtr opening;
    int index = -1;
    const AVCodec* found = nullptr;
    std::string error = openAudioInput(inputFormat, device, description, false, opening, index, found);
    if (error.empty()) {
      parameters.reset(avcodec_parameters_alloc());
      if (!parameters || avcodec_parameters_copy(parameters.get(), opening->streams[index]->codecpar) < 0)
        error = description + ": out of memory";
    }
    lock.lock();
    inCall = false;
    input = std::move(opening);
    streamIndex = index;
    codec = found;
    openError = error;
    lastPacket = std::chrono::steady_clock::now();
    opened = true;
    changed.notify_all();
    if (!error.empty()) return;
    for (;;) {
      if (abandoned) return;
      inCall = true;
      lock.unlock();
      PacketPtr packet(av_packet_alloc());
      int rc = packet ? av_read_frame(input.get(), packet.get()) : AVERROR(ENOMEM);
      lock.lock();
      inCall = false;
      changed.notify_all();
      if (rc < 0) {
        readError = rc;
        return;
      }
      if (packet->stream_index != streamIndex) continue;
      lastPacket = std::chrono::steady_clock::now();
      packets.push_back(std::move(packet));
      if (packets.size() > kMaxQueuedPackets) packets.pop_front();
    }
  }
};

std::unique_ptr<AudioSource> AudioSource::open(const std::string& format, const std::string& device,
                                               const PcmFormat& out, std::string* error) {
  static std::once_flag registered;
  std::call_once(registered, [] { avdevice_register_all(); });

  std::unique_ptr<AudioSource> s(new AudioSource());
  s->out_ = out;
  s->description_ = format + ":" + device;
  const AVInputFormat* inputFormat = nullptr;
  if (format != "file") {
    inputFormat = av_find_input_format(format.c_str());
    if (!inputFormat) {
      *error = "unknown input format " + format;
      return nullptr;
    }
    s->live_ = format != "lavfi";
  }
  const AVCodec* codec = nullptr;
  const AVCodecParameters* parameters = nullptr;
  if (s->live_) {
    auto reader = std::make_shared<LiveReader>();
    reader->inputFormat = inputFormat;
    reader->device = device;
    reader->description = s->description_;
    s->reader_ = reader;
    s->readerThread_ = std::thread([reader] {
      pthread_setname_np(pthread_self(), "audio-input");
      reader->run();
    });
    std::unique_lock lock(reader->mutex);
    if (!reader->changed.wait_for(lock, kLiveOpenLimit, [&] { return reader->opened; })) {
      *error = "cannot open " + s->description_ + ": no answer in " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kLiveOpenLimit).count()) + " s";
      return nullptr;  // the destructor leaves the reader thread to end by itself
    }
    if (!reader->openError.empty()) {
      *error = reader->openError;
      return nullptr;
    }
    s->streamIndex_ = reader->streamIndex;
    codec = reader->codec;
    parameters = reader->parameters.get();
  } else {
    std::string why = openAudioInput(inputFormat, device, s->description_, true, s->input_, s->streamIndex_, codec);
    if (!why.empty()) {
      *error = why;
      return nullptr;
    }
    parameters = s->input_->streams[s->streamIndex_]->codecpar;
  }
  s->decoder_.reset(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(s->decoder_.get(), parameters);
  int rc = avcodec_open2(s->decoder_.get(), codec, nullptr);
  if (rc < 0) {
    *error = ffmpegError("cannot decode " + s->description_, rc);
    return nullptr;
  }
  s->frame_.reset(av_frame_alloc());
  s->packet_.reset(av_packet_alloc());
  return s;
}

AudioSource::~AudioSource() {
  if (!reader_) return;
  std::unique_lock lock(reader_->mutex);
  reader_->abandoned = true;
  reader_->interrupted = true;
  reader_->changed.notify_all();
  // Between calls the thread sees `abandoned` and ends at once; a call into a device returns
  // within a block. One that does not is held by an input that does not answer: the thread is
  // left to end by itself, with the input it owns.
  const bool returned = reader_->changed.wait_for(lock, kReturnGrace, [&] { return !reader_->inCall; });
  lock.unlock();
  if (returned)
    readerThread_.join();
  else
    readerThread_.detach();
}

void AudioSource::interrupt() {
  if (!reader_) return;
  std::lock_guard lock(reader_->mutex);
  reader_->interrupted = true;
  reader_->changed.notify_all();
}

double AudioSource::secondsWithoutSound() const {
  if (!reader_) return 0;
  std::lock_guard lock(reader_->mutex);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - reader_->lastPacket).count();
}

int AudioSource::nextPacket(AVPacket* packet) {
  if (!reader_) return av_read_frame(input_.get(), packet);
  LiveReader& r = *reader_;
  std::unique_lock lock(r.mutex);
  const bool ready = r.changed.wait_until(lock, r.lastPacket + kLiveSilenceLimit, [&] {
    return r.interrupted || !r.packets.empty() || r.readError < 0;
  });
  if (!r.packets.empty()) {
    av_packet_move_ref(packet, r.packets.front().get());
    r.packets.pop_front();
    return 0;
  }
  if (r.interrupted)
    return std::chrono::steady_clock::now() - r.lastPacket > kLiveStallLimit ? AVERROR(ETIMEDOUT) : AVERROR_EXIT;
  return ready ? r.readError : AVERROR(ETIMEDOUT);
}

int AudioSource::convert(const AVFrame* frame, std::vector<uint8_t>& out) {
  if (!resampler_) {
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, out_.channels);
    AVChannelLayout inLayout;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
      av_channel_layout_default(&inLayout, std::max(1, frame->ch_layout.nb_channels));
    else
      av_channel_layout_copy(&inLayout, &frame->ch_layout);
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &outLayout, out_.sampleFormat, out_.sampleRate, &inLayout,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0) return rc;
    resampler_.reset(raw);
    if (frame->ch_layout.nb_channels <= 1 && out_.channels > 1) {
      // A mono input is heard on every channel at its own level (the default up-mix would lower
      // it by 3 dB).
      std::vector<double> matrix(static_cast<size_t>(out_.channels), 1.0);
      if ((rc = swr_set_matrix(raw, matrix.data(), 1)) < 0) return rc;
    }
    rc = swr_init(raw);
    if (rc < 0) return rc;
  }
  int capacity = swr_get_out_samples(resampler_.get(), frame ? frame->nb_samples : 0);
  if (capacity <= 0) return 0;
  size_t before = out.size();
  out.resize(before + static_cast<size_t>(capacity) * out_.bytesPerFrame());
  uint8_t* dst = out.data() + before;
  int n = swr_convert(resampler_.get(), &dst, capacity, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                      frame ? frame->nb_samples : 0);
  out.resize(before + static_cast<size_t>(std::max(n, 0)) * out_.bytesPerFrame());
  return n;
}

int AudioSource::read(std::vector<uint8_t>& out) {
  int total = 0;
  for (;;) {
    int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (rc == 0) {
      int n = convert(frame_.get(), out);
      av_frame_unref(frame_.get());
      if (n < 0) return n;
      total += n;
      continue;
    }
    if (rc == AVERROR_EOF) {
      // Drain what the resampler still holds, once.
      if (resampler_) {
        int n = convert(nullptr, out);
        if (n > 0) return total + n;
      }
      return total > 0 ? total : AVERROR_EOF;
    }
    if (rc != AVERROR(EAGAIN)) return rc;
    if (total > 0) return total;
    if (draining_) return AVERROR_EOF;
    rc = nextPacket(packet_.get());
    if (rc == AVERROR_EOF) {
      draining_ = true;
      avcodec_send_packet(decoder_.get(), nullptr);
      continue;
    }
    if (rc < 0) return rc;
    if (packet_->stream_index == streamIndex_) rc = avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (rc < 0 && rc != AVERROR_INVALIDDATA) return rc;
  }
}

}  // namespace lumavex::media
