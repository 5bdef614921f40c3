// RecordingEngine: what the session screen asks of the recording engine, so the screen can be
// driven by tests and drawn by lumavex-render without arming a real session. The application
// uses sharedRecordingEngine(), which is the shared ScreenRecorder. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "RecordingSettings.h"

namespace lumavex {

class RecordingEngine {
 public:
  enum class State { idle, armed, recording, finishing };

  virtual ~RecordingEngine() = default;
  virtual void startRecordingScreen() = 0;
  virtual void stopRecordingScreen() = 0;
  // Winds down a session that never began recording; nothing otherwise.
  virtual void abandonRecordingScreen() = 0;
  virtual bool isMirroring() = 0;
  virtual State state() = 0;
  // The armed receiver's control port on loopback; 0 until it listens.
  virtual uint16_t receiverControlPort() = 0;
  // Why the last session ended early ("" when it did not).
  virtual std::string lastFailure() = 0;
  // True once the desktop's sound could not be recorded in the current or last session (the
  // recording goes on without it).
  virtual bool desktopSoundFailed() { return false; }
  // The size and rate a sender on this machine is asked for, so that the session records its
  // stream as it arrives; none while idle (or unknown to the engine).
  virtual std::optional<SenderFormat> senderFormat() { return std::nullopt; }
  // Pausing the recording under way; each false when there is nothing to pause or resume.
  virtual bool pauseRecording() = 0;
  virtual bool resumeRecording() = 0;
  virtual bool isPaused() = 0;
  // Seconds recorded so far, the time spent paused left out.
  virtual double recordedSeconds() = 0;
};

// The engine session screens made from now on use: the shared ScreenRecorder behind the
// interface, unless another was set (tests, the headless renderer; null restores the recorder).
std::shared_ptr<RecordingEngine> sharedRecordingEngine();
void setSharedRecordingEngine(std::shared_ptr<RecordingEngine> engine);

}  // namespace lumavex
