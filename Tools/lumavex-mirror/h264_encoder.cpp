/*
 * Builds an FFmpeg filter graph that feeds libx264 and turns the encoder's output into access
 * units with microsecond timestamps. open checks the settings and links either a buffer source or
 * a generator filter through scale, fps, format and, for odd sizes, pad into a buffer sink. It
 * then sets up and opens libx264 and takes the stream's parameter sets from its extradata. A
 * caller alternates push, which feeds decoded pictures or the end of input, with drain. drain
 * pulls filtered pictures, stamps them with a frame counter, sends them to the encoder and
 * collects packets through receive_packets. After a null push, drain flushes the encoder until
 * finished() turns true.
 */
#include "h264_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace lumavex::mirror {

X264Settings x264_settings_for(int width, int height, int fps) {
  // The slowest preset whose encoding stays within one core of a 2-core machine, leaving the
  // other to capture, the video being watched and the recorder. Encoding CPU seconds per second
  // of full-motion video (bench/sender_preset_bench.py), ultrafast / superfast / veryfast:
  // 960x540@30 0.15 / 0.20 / 0.31; 1920x1080@30 0.57 / 0.81 / 1.24; 1920x1080@60 0.78 / 1.16 / 1.88.
  const int64_t pixels_per_second = int64_t(width) * height * fps;
  // Chosen by pixels per second, strictly greater than each bound. 1920x1080@60 (124,416,000) gets
  // ultrafast. 1920x1080@30 (62,208,000) only meets the first bound and gets superfast, as does
  // 1280x720@30 (27,648,000). 960x540@30 and anything smaller get veryfast.
  const char* preset = pixels_per_second > int64_t{1920} * 1080 * 30  ? "ultrafast"
                       : pixels_per_second > int64_t{960} * 540 * 30 ? "superfast"
                                                                       : "veryfast";
  // The recorder's average bit rate for a movie of this size.
  const auto bit_rate = std::max<int64_t>(std::llround(double(width) * height * 11.4), 200000);
  // 1920x1080 gives 23,639,040 bit/s. Below about 17,544 pixels, e.g. 160x90 (164,160), the 200000
  // floor applies. The key interval equals fps, so there is one key frame per second of video.
  return {preset, bit_rate, fps};
}

std::unique_ptr<EncodingPipeline> EncodingPipeline::open(const EncodeSettings& s,
                                                         const std::optional<PictureFormat>& input,
                                                         const std::string& generator,
                                                         std::string& error) {
  // Sizes below 2 and rates below 1 are refused before anything is allocated; the message shows
  // the values, e.g. "1x720@30".
  if (s.width < 2 || s.height < 2 || s.fps < 1) {
    error = "encoder: invalid size or rate " + std::to_string(s.width) + "x" +
            std::to_string(s.height) + "@" + std::to_string(s.fps);
    return nullptr;
  }
  auto p = std::unique_ptr<EncodingPipeline>(new EncodingPipeline);
  p->settings_ = s;
  // Either odd dimension switches the whole pipeline to 4:4:4 and rounds both sizes up to even.
  // For example, 1365x768 is coded as 1366x768, with one padded column on the right.
  const bool odd = (s.width | s.height) & 1;
  const int coded_width = (s.width + 1) & ~1;
  const int coded_height = (s.height + 1) & ~1;
  const AVPixelFormat pix_fmt = odd ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;

  // Filter graph: [source] -> scale -> fps -> format [-> pad] -> sink.
  p->graph_.reset(avfilter_graph_alloc());
  std::string chain;
  if (input) {
    char args[256];
    std::snprintf(args, sizeof args,
                  "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", input->width,
                  input->height, input->pix_fmt, input->time_base.num, input->time_base.den,
                  std::max(1, input->sample_aspect.num), std::max(1, input->sample_aspect.den));
    if (int rc = avfilter_graph_create_filter(&p->source_, avfilter_get_by_name("buffer"), "in",
                                              args, nullptr, p->graph_.get());
        rc < 0) {
      error = "encoder: buffer source: " + av_error_text(rc);
      return nullptr;
    }
  } else {
    // Without fed input, the generator description heads the chain and has no open input pad, so
    // no outputs list is given to the parser.
    chain = generator + ",";
  }
  chain += "scale=" + std::to_string(s.width) + ":" + std::to_string(s.height) +
           ",fps=" + std::to_string(s.fps) + ",format=" + av_get_pix_fmt_name(pix_fmt);
  if (odd) chain += ",pad=" + std::to_string(coded_width) + ":" + std::to_string(coded_height);
  if (int rc = avfilter_graph_create_filter(&p->sink_, avfilter_get_by_name("buffersink"), "out",
                                            nullptr, nullptr, p->graph_.get());
      rc < 0) {
    error = "encoder: buffer sink: " + av_error_text(rc);
    return nullptr;
  }
  FilterInOutPtr outputs(p->source_ ? avfilter_inout_alloc() : nullptr);
  FilterInOutPtr inputs(avfilter_inout_alloc());
  if (outputs) {
    outputs->name = av_strdup("in");
    outputs->filter_ctx = p->source_;
  }
  inputs->name = av_strdup("out");
  inputs->filter_ctx = p->sink_;
  // The parser consumes and may rewrite both lists. Ownership is handed over as raw pointers for
  // the call and taken back afterwards, so whatever remains is freed.
  AVFilterInOut* in_raw = inputs.release();
  AVFilterInOut* out_raw = outputs.release();
  // With input, the text is e.g. "[in]scale=1280:720,fps=30,format=yuv420p[out]", where [in] and
  // [out] bind to the buffer source and sink created above.
  int rc = avfilter_graph_parse_ptr(p->graph_.get(), (input ? "[in]" + chain + "[out]" : chain + "[out]").c_str(),
                                    &in_raw, &out_raw, nullptr);
  inputs.reset(in_raw);
  outputs.reset(out_raw);
  // rc holds the parse result or, if parsing succeeded, the configuration result, so the message
  // shows whichever step failed.
  if (rc < 0 || (rc = avfilter_graph_config(p->graph_.get(), nullptr)) < 0) {
    error = "encoder: filter graph \"" + chain + "\": " + av_error_text(rc);
    return nullptr;
  }

  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    error = "encoder: libx264 is not available in this FFmpeg";
    return nullptr;
  }
  p->encoder_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = p->encoder_.get();
  c->width = coded_width;
  c->height = coded_height;
  c->pix_fmt = pix_fmt;
  // The encoder counts time in whole frames: pts n means n/fps seconds.
  c->time_base = AVRational{1, s.fps};
  c->framerate = AVRational{s.fps, 1};
  const X264Settings x264 = x264_settings_for(s.width, s.height, s.fps);
  c->gop_size = x264.key_interval;
  c->keyint_min = x264.key_interval;  // key frames at a fixed interval, not at scene cuts
  c->max_b_frames = 0;
  c->bit_rate = x264.bit_rate;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // SPS/PPS in extradata, from which the avcC is made
  av_opt_set(c->priv_data, "preset", x264.preset, 0);
  // high444 is needed for the 4:4:4 pictures of odd sizes; 4:2:0 fits High.
  av_opt_set(c->priv_data, "profile", odd ? "high444" : "high", 0);
  // ultrafast turns CABAC and the 8x8 transform off, which would drop the stream to Baseline.
  std::string params = "scenecut=0:bframes=0:cabac=1:8x8dct=1";
  // crop-rect is left,top,right,bottom in pixels. For 1365x768 it is 0,0,1,0, so decoders show the
  // requested size.
  if (odd)
    params += ":crop-rect=0,0," + std::to_string(coded_width - s.width) + "," +
              std::to_string(coded_height - s.height);
  av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
  if (int open_rc = avcodec_open2(c, codec, nullptr); open_rc < 0) {
    error = "encoder: libx264 at " + std::to_string(s.width) + "x" + std::to_string(s.height) +
            ": " + av_error_text(open_rc);
    return nullptr;
  }
  // Built from the SPS/PPS that GLOBAL_HEADER put into extradata. An empty config means there are
  // no usable parameter sets, and the pipeline is refused.
  p->normalizer_ = std::make_unique<H264Normalizer>(std::span(c->extradata, std::size_t(c->extradata_size)));
  if (p->normalizer_->config().empty()) {
    error = "encoder: libx264 gave no parameter sets";
    return nullptr;
  }
  p->filtered_.reset(av_frame_alloc());
  p->packet_.reset(av_packet_alloc());
  return p;
}

bool EncodingPipeline::push(AVFrame* picture, std::string& error) {
  // A generator graph has no source to feed, so the picture is ignored and the call reports
  // success.
  if (!source_) return true;
  int rc = 0;
  if (!picture) {
    // Close the input at the end of the last picture's duration, not at its start: the fps
    // filter would otherwise drop that picture.
    int64_t end = last_input_pts_ == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : last_input_pts_ + std::max<int64_t>(last_input_step_, 1);
    // With pictures at pts 0, 3000 and 6000 the step is 3000, and the input closes at 9000. If no
    // timestamped picture was ever seen, it closes with no timestamp, and a step of 0 is raised to
    // 1.
    rc = av_buffersrc_close(source_, end, 0);
  } else {
    if (picture->pts != AV_NOPTS_VALUE) {
      // The step comes from the picture's duration when it has one, else from the gap to the
      // previous timestamp if that advanced. A repeated or backwards pts keeps the old step.
      if (picture->pkt_duration > 0)
        last_input_step_ = picture->pkt_duration;
      else if (last_input_pts_ != AV_NOPTS_VALUE && picture->pts > last_input_pts_)
        last_input_step_ = picture->pts - last_input_pts_;
      last_input_pts_ = picture->pts;
    }
    // KEEP_REF makes the source take its own reference, leaving the caller's picture untouched and
    // still the caller's to free.
    rc = av_buffersrc_add_frame_flags(source_, picture, AV_BUFFERSRC_FLAG_KEEP_REF);
  }
  if (rc < 0) {
    error = "encoder: filter input: " + av_error_text(rc);
    return false;
  }
  return true;
}

bool EncodingPipeline::receive_packets(std::deque<AccessUnit>& out, std::string& error) {
  for (;;) {
    // EAGAIN means the encoder needs more frames before it outputs. EOF means it has been flushed
    // and is empty, which marks the pipeline finished.
    int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (rc == AVERROR(EAGAIN)) return true;
    if (rc == AVERROR_EOF) {
      finished_ = true;
      return true;
    }
    if (rc < 0) {
      error = "encoder: " + av_error_text(rc);
      return false;
    }
    auto unit = normalizer_->convert(std::span(packet_->data, std::size_t(packet_->size)));
    // Packet pts count frames of 1/fps: at 30 fps, pts 45 gives 1,500,000 µs. With B-frames off,
    // decode order equals display order, so the same value serves as both timestamps.
    const int64_t pts_us = av_rescale(packet_->pts, 1000000, settings_.fps);
    // Reset on both paths, so packet_ is empty for the next receive.
    av_packet_unref(packet_.get());
    if (!unit) {
      error = "encoder: libx264 wrote an access unit that is not Annex B";
      return false;
    }
    out.push_back(AccessUnit{std::move(*unit), pts_us, pts_us});
  }
}

bool EncodingPipeline::drain(std::deque<AccessUnit>& out, bool until_one, std::string& error) {
  const std::size_t before = out.size();
  // Loops until encoding is finished or, with until_one, until something was appended. For
  // example, with 2 units already in out, it stops once out holds 3 or more.
  while (!finished_ && !(until_one && out.size() > before)) {
    // After the flush the filter is no longer read; only the packets the encoder still holds are
    // collected.
    if (flushed_) return receive_packets(out, error);
    int rc = av_buffersink_get_frame(sink_, filtered_.get());
    if (rc == AVERROR(EAGAIN)) return true;  // the filter needs more input
    if (rc == AVERROR_EOF) {
      flushed_ = true;
      // A null frame puts the encoder into draining mode. The loop goes round again and, with
      // flushed_ set, collects the rest.
      if ((rc = avcodec_send_frame(encoder_.get(), nullptr)) < 0) {
        error = "encoder: flush: " + av_error_text(rc);
        return false;
      }
      continue;
    }
    if (rc < 0) {
      error = "encoder: filter output: " + av_error_text(rc);
      return false;
    }
    // Our own frame counter is the time base: the fps filter made the rate constant.
    filtered_->pts = next_pts_++;
    // Cleared so the encoder chooses each frame's type by its own settings, which fix the key
    // interval.
    filtered_->pict_type = AV_PICTURE_TYPE_NONE;
    rc = avcodec_send_frame(encoder_.get(), filtered_.get());
    // The encoder keeps its own reference after the send, so filtered_ can be unreferenced and
    // reused for the next sink frame.
    av_frame_unref(filtered_.get());
    if (rc < 0) {
      error = "encoder: " + av_error_text(rc);
      return false;
    }
    if (!receive_packets(out, error)) return false;
  }
  return true;
}

}  // namespace lumavex::mirror
