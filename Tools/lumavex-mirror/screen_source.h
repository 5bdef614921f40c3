// A live screen as a video source: a picture only when the screen changed, at most the
// receiver's frame rate, converted once and encoded at once. The capture itself (X11 or a
// PipeWire stream) is a subclass. Created and read by the streaming thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "screen_encoder.h"
#include "video_source.h"

namespace lumavex::mirror {

class ScreenSource : public VideoSource {
 public:
  using Clock = std::chrono::steady_clock;

  bool wait_for_picture(Clock::time_point deadline) final;
  std::optional<AccessUnit> next() final;
  const Bytes& config() const final { return encoder_->config(); }
  int width() const final { return settings_.width; }
  int height() const final { return settings_.height; }

 protected:
  // Opens the encoder; false with `error` when it cannot be had.
  bool open_encoder(const EncodeSettings& settings, std::string& error);

  // Waits until the screen changed or `until`; true when a change is pending. Also true when
  // the capture ended (set error_ when it failed): capture() then reports the end.
  virtual bool wait_for_change(Clock::time_point until) = 0;
  // Takes the pending change as a converted picture, owned by the subclass and valid until the
  // next call; null at the end of the capture (error_ says why when it failed).
  virtual AVFrame* capture() = 0;

 private:
  EncodeSettings settings_;
  std::unique_ptr<ScreenEncoder> encoder_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point next_allowed_{};  // one frame time after the last picture
};

}  // namespace lumavex::mirror
