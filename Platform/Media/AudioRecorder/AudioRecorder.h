// AudioRecorder: records a sound input into a linear-PCM WAV file: the microphone, or what the
// computer plays (the sound server's monitor of its default output). The input is the source
// that the input's environment variable names as FORMAT:DEVICE (pulse:default, alsa:null,
// lavfi:<graph>, file:<path>), or else its defaults in order (for the microphone PulseAudio's
// default source, then ALSA's default device). With no usable input, or one lost while
// recording, it records silence for the rest of the real duration (unless the input is one
// that ends its file there) after one line (the delegate's, or the recorder's own warning), so
// a recording always ends with its finish callback. The WAV spans the wall-clock time between
// record and stop: generated and file sources are paced to the clock, and the end is padded or
// trimmed.
// A recording can be paused: what the input gives while paused is dropped, so the file holds the
// recorded time only, with no gap, and each sample stays where the time it was heard at puts it
// (the clock of a generated or file source runs on while paused, as a live input's does).
//
// Threads: create, prepareToRecord, record, stop and the destructor are called by the owner's
// threads, one at a time. Capture runs on a thread the recorder owns; the delegate's finish call
// comes on that thread after a stop of a recording that ran (never after a stop without
// record). The destructor joins it, so the delegate must not destroy the recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumavex {

// Four-character code of linear PCM ('lpcm').
inline constexpr uint32_t kAudioFormatLinearPCM = 0x6c70636d;

struct AudioRecorderSettings {
  double sampleRate = 44100;
  uint32_t formatID = kAudioFormatLinearPCM;
  double numberOfChannels = 1;
  int encoderAudioQuality = 127;  // kept for the caller; PCM has no quality setting
  int linearPCMBitDepth = 32;     // 16 or 32
  // WAV is little-endian by definition: samples are written little-endian whatever this says.
  bool linearPCMIsBigEndian = false;
  bool linearPCMIsFloat = true;            // only with 32 bits
  bool linearPCMIsNonInterleaved = false;  // WAV interleaves; true is refused
  double encoderBitRate = 0;               // informative for PCM
};

// Where a recorder takes its sound from.
struct AudioRecorderInput {
  // Names the input as FORMAT:DEVICE when set and not empty.
  std::string environmentVariable = "LUMAVEX_AUDIO_INPUT";
  // FORMAT:DEVICE inputs tried in order when the variable is unset.
  std::vector<std::string> defaults = {"pulse:default", "alsa:default"};
  // What the input is, for messages ("microphone").
  std::string what = "microphone";
  // Without a usable input (from the start, or once lost) the file is filled with silence up to
  // the stop, so that it spans the whole recording; false ends the file where the input ended
  // (the merge places a shorter file from the start and adds nothing after it).
  bool fillWithSilence = true;

  // What the computer plays: the monitor of the sound server's default output (PipeWire through
  // its PulseAudio interface, or PulseAudio), or LUMAVEX_DESKTOP_AUDIO_INPUT.
  static AudioRecorderInput desktopSound();
};

class AudioRecorder;

class AudioRecorderDelegate {
 public:
  virtual ~AudioRecorderDelegate() = default;
  // On the recorder's capture thread, once the file is complete. `successfully` is false when
  // writing the file failed.
  virtual void audioRecorderDidFinishRecordingSuccessfully(AudioRecorder& recorder, bool successfully) = 0;
  // On the capture thread: the input could not be opened (at the start of the recording,
  // `secondsCaptured` 0) or was lost while recording (a device or sound server gone, a live
  // input that ended). The file goes on with silence. Returns true when the delegate has told
  // the user; false makes the recorder print its own warning line.
  virtual bool audioRecorderInputDidFail(AudioRecorder& recorder, const std::string& description,
                                         double secondsCaptured) {
    (void)recorder, (void)description, (void)secondsCaptured;
    return false;
  }
};

class AudioRecorder {
 public:
  // Null with *error when the settings cannot be recorded into a WAV file.
  static std::unique_ptr<AudioRecorder> create(const std::string& path, const AudioRecorderSettings& settings,
                                               std::string* error, AudioRecorderInput input = {});
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Not owned; must outlive the recorder's recordings.
  void setDelegate(AudioRecorderDelegate* delegate);

  // Creates the file and opens the input (falling back to silence). False if the file cannot be
  // created.
  bool prepareToRecord();
  // Starts capturing (preparing first if needed). False if already recording or preparing failed.
  bool record();
  // Ends a recording that runs; the delegate is told on the capture thread. Without a running
  // recording it does nothing. The file then spans the time between record and stop, less the
  // time spent paused.
  void stop();
  bool isRecording() const;

  // Pauses and resumes a running recording; any thread, any order: a pause while paused, a resume
  // while not paused, and either without a running recording do nothing.
  void pause();
  void resume();
  bool isPaused() const;

  const std::string& path() const;
  const AudioRecorderSettings& settings() const;
  // The input in use after prepareToRecord ("pulse:default", "silence", ...).
  std::string inputDescription() const;

 private:
  struct Impl;
  explicit AudioRecorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumavex
