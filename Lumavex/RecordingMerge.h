// RecordingMerge: the merge of a finished recording. Its intermediate movie and its sound files
// become a composition (the microphone track when the recording asked for sound and the
// desktop's sound track when it was recorded, which the export mixes into one sound track; the
// video scaled to the recording's real length and turned to the recording's orientation), and an export
// session that writes the final movie "<name>.mov" in the documents folder, or "<name> (2).mov" and
// so on when a file already stands under that name (one is never replaced). The recording
// session runs the export on its own thread; a recovery at launch runs it in the background.
// Any thread; each call builds its own merge.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumavex {

class ExportSession;

// What the merge needs of a finished recording.
struct MergeInputs {
  std::string videoName;
  std::string videoOutPath;
  std::string audioOutPath;
  double videoOrientation = 0;
  bool audioSwitch = false;
  bool microphoneRecorded = false;  // false: no usable microphone file
  double recordedSeconds = 0;       // the real length, for a recording without microphone
  std::string desktopSoundPath;     // the desktop's sound, beside the microphone
  bool desktopSoundRecorded = false;  // false: no usable desktop-sound file
};

// The export that makes the final movie, configured and not yet started.
struct Merge {
  std::shared_ptr<ExportSession> exportSession;
  std::string outputPath;          // the final movie, under a name no file had (see freeRecordingName)
  double microphoneSeconds = 0;    // what the video was scaled to
};

// Builds the composition and its export session. Nothing (logged) when no export session can
// be made for the preset, or no free name is left for the final movie.
std::optional<Merge> mergeAudio(const MergeInputs& inputs);

}  // namespace lumavex
