// StatusLine: the one live line lumavex-cli shows while it records and exports. On a terminal the
// line is replaced in place (carriage return, erase to the end of the line); otherwise each new
// text is printed as a plain line of its own, so a log or a pipe reads one line per change.
// Lines that must stay (what happened, the movie's path) go through say(), which keeps them
// apart from the live line. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace lumavex {

// What the live line shows: the phase, the time recorded, the pictures in the movie and its
// size on disk, and while exporting how far the export is.
struct RecordingStatus {
  enum class Phase { recording, paused, exporting };
  Phase phase = Phase::recording;
  int seconds = 0;            // whole seconds recorded
  uint64_t pictures = 0;      // pictures that reached the movie
  uint64_t bytes = 0;         // the recording's files on disk
  int exportPercent = 0;      // 0 to 100 while exporting
  friend bool operator==(const RecordingStatus&, const RecordingStatus&) = default;
};

// "recording 12 s: 360 pictures, 4.1 MB", "paused 12 s: ...", "exporting 40 %: 360 pictures, 4.1 MB".
std::string describeStatus(const RecordingStatus& status);

class StatusLine {
 public:
  // inPlace: the output is a terminal, whose line is rewritten.
  StatusLine(std::FILE* out, bool inPlace) : out_(out), inPlace_(inPlace) {}

  // Shows the status: on a terminal when its text changed; as a plain line when its second,
  // phase or export progress changed.
  void show(const RecordingStatus& status);
  // A line that stays: the live line is cleared first and drawn again below it.
  void say(const std::string& line);
  // Ends the live line (a terminal's cursor moves below it); the next show() starts a new one.
  void end();

  bool inPlace() const { return inPlace_; }

 private:
  void draw();

  std::FILE* out_;
  bool inPlace_;
  std::string current_;                     // the live line's text ("" when none is shown)
  std::optional<RecordingStatus> printed_;  // the last plain line's status
};

}  // namespace lumavex
