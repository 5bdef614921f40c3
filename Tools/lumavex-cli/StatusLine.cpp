#include "StatusLine.h"

#include "Formatters.h"

namespace lumavex {

std::string describeStatus(const RecordingStatus& status) {
  std::string text;
  switch (status.phase) {
    case RecordingStatus::Phase::recording: text = "recording " + std::to_string(status.seconds) + " s"; break;
    case RecordingStatus::Phase::paused: text = "paused " + std::to_string(status.seconds) + " s"; break;
    case RecordingStatus::Phase::exporting: text = "exporting " + std::to_string(status.exportPercent) + " %"; break;
  }
  return text + ": " + std::to_string(status.pictures) + " pictures, " +
         formatByteCountFile(static_cast<int64_t>(status.bytes));
}

void StatusLine::show(const RecordingStatus& status) {
  const std::string text = describeStatus(status);
  if (inPlace_) {
    if (text == current_) return;
    current_ = text;
    draw();
    return;
  }
  // A plain line when the second, the phase or the export's progress moves on, not for every
  // picture.
  if (printed_ && printed_->phase == status.phase && printed_->seconds == status.seconds &&
      printed_->exportPercent == status.exportPercent)
    return;
  printed_ = status;
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void StatusLine::draw() {
  // Back to the line's start and erase it, so a shorter text leaves nothing of the longer one.
  std::fprintf(out_, "\r\033[K%s", current_.c_str());
  std::fflush(out_);
}

void StatusLine::say(const std::string& line) {
  if (inPlace_ && !current_.empty()) {
    std::fprintf(out_, "\r\033[K%s\n", line.c_str());
    draw();
    return;
  }
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void StatusLine::end() {
  if (inPlace_ && !current_.empty()) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  current_.clear();
  printed_.reset();
}

}  // namespace lumavex
