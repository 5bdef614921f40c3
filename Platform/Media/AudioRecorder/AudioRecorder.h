// AudioRecorder: records the microphone into a linear-PCM WAV file. Input is the source that
// LUMAVEX_AUDIO_INPUT names as FORMAT:DEVICE (pulse:default, alsa:null, lavfi:<graph>,
// file:<path>), or else PulseAudio's default source, then ALSA's default device. With no usable
// input it records silence for the real duration, after one warning line, so a recording
// always ends with its finish callback. The WAV always spans the wall-clock time between record
// and stop: generated and file sources are paced to the clock, and the end is padded or trimmed.
// A recording can be paused: what the input gives while paused is dropped, so the file holds the
// recorded time only, with no gap, and each sample stays where the time it was heard at puts it
// (the clock of a generated or file source runs on while paused, as a microphone's does).
//
// Threads: create, prepareToRecord, record, stop and the destructor are called by the owner's
// threads, one at a time. Capture runs on a thread the recorder owns; the delegate's finish call
// comes on that thread after a stop of a recording that ran (never after a stop without
// record). The destructor joins it, so the delegate must not destroy the recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

class AudioRecorder;

class AudioRecorderDelegate {
 public:
  virtual ~AudioRecorderDelegate() = default;
  // On the recorder's capture thread, once the file is complete. `successfully` is false when
  // writing the file failed.
  virtual void audioRecorderDidFinishRecordingSuccessfully(AudioRecorder& recorder, bool successfully) = 0;
};

class AudioRecorder {
 public:
  // Null with *error when the settings cannot be recorded into a WAV file.
  static std::unique_ptr<AudioRecorder> create(const std::string& path, const AudioRecorderSettings& settings,
                                               std::string* error);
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
