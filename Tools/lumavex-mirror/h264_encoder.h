// Turns decoded pictures into wire-form H.264: a filter graph that brings any picture to the
// target size, rate and pixel format, and libx264 set up as the receiving recorder's movie wants
// its video, so that the stream can go into the movie as it arrives: High profile with CABAC, no
// B-frames, a key frame every fps pictures (and only then), an average bit rate of w*h*11.4 bit/s,
// and the slowest preset that keeps up in real time at that size and rate on a 2-core machine
// (bench/sender_preset_bench.py). Odd sizes cannot be coded in 4:2:0, so they are coded in 4:4:4
// at the next even size with the extra column/row cropped away in the SPS. Used by one thread.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "ffmpeg_ptr.h"
#include "video_source.h"

namespace lumavex::mirror {

// The format of the decoded pictures fed in; none for a graph that generates its own.
struct PictureFormat {
  int width;
  int height;
  int pix_fmt;
  AVRational time_base;
  AVRational sample_aspect;
};

// What libx264 is given for a stream of this size and rate.
struct X264Settings {
  const char* preset;
  int64_t bit_rate;    // bits per second, on average
  int key_interval;    // pictures from one key frame to the next
};
X264Settings x264_settings_for(int width, int height, int fps);

class EncodingPipeline {
 public:
  // `generator`: a source filter description (e.g. "testsrc2=...") used instead of fed pictures.
  static std::unique_ptr<EncodingPipeline> open(const EncodeSettings& settings,
                                                const std::optional<PictureFormat>& input,
                                                const std::string& generator, std::string& error);

  // Feeds one decoded picture (null: the input has ended). False on a filter error.
  bool push(AVFrame* picture, std::string& error);
  // Runs filtered pictures through the encoder; appends the access units that come out. With
  // `until_one`, stops as soon as at least one is out (for generated, endless input).
  bool drain(std::deque<AccessUnit>& out, bool until_one, std::string& error);
  bool finished() const { return finished_; }
  const Bytes& config() const { return normalizer_->config(); }

 private:
  bool receive_packets(std::deque<AccessUnit>& out, std::string& error);
  EncodeSettings settings_;
  FilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;  // owned by graph_
  AVFilterContext* sink_ = nullptr;    // owned by graph_
  CodecContextPtr encoder_;
  FramePtr filtered_;
  PacketPtr packet_;
  std::unique_ptr<H264Normalizer> normalizer_;
  int64_t next_pts_ = 0;
  int64_t last_input_pts_ = AV_NOPTS_VALUE;  // of the fed pictures, in their time base
  int64_t last_input_step_ = 0;
  bool flushed_ = false;
  bool finished_ = false;
};

}  // namespace lumavex::mirror
