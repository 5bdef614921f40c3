#include "screen_source.h"

#include "stop_signal.h"

namespace lumavex::mirror {

bool ScreenSource::open_encoder(const EncodeSettings& settings, std::string& error) {
  settings_ = settings;
  encoder_ = ScreenEncoder::open(settings, error);
  return encoder_ != nullptr;
}

bool ScreenSource::wait_for_picture(Clock::time_point deadline) {
  if (!wait_for_change(deadline)) return false;
  // A change is pending; it is taken no sooner than one frame time after the last picture, so
  // a busy screen is sent at the receiver's rate and the changes in between merge.
  if (Clock::now() < next_allowed_) StopSignal::wait_until(std::min(next_allowed_, deadline));
  return Clock::now() >= next_allowed_;
}

std::optional<AccessUnit> ScreenSource::next() {
  AVFrame* picture = capture();
  if (!picture) return std::nullopt;
  const Clock::time_point now = Clock::now();
  // Steps of one frame time from the last slot keep a steady screen at the full rate; after a
  // pause the steps start again from now.
  const auto interval = std::chrono::microseconds(1000000 / settings_.fps);
  next_allowed_ = now - next_allowed_ < interval ? next_allowed_ + interval : now + interval;
  const int64_t time_us = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
  auto unit = encoder_->encode(picture, time_us, error_);
  return unit;
}

}  // namespace lumavex::mirror
