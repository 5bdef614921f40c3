// A recording engine the session screen can drive in tests: it counts the calls made to it and
// reports whatever state the test sets.
#pragma once

#include <functional>
#include <string>

#include "RecordingEngine.h"

namespace lumavex::testing {

class FakeRecordingEngine : public RecordingEngine {
 public:
  int starts = 0, stops = 0, abandons = 0, pauses = 0, resumes = 0;
  bool mirroring = false;
  bool paused = false;
  double recorded = 0;  // what recordedSeconds reports
  State currentState = State::idle;
  uint16_t port = 0;
  std::string failure;
  bool desktopSoundLost = false;
  std::function<void()> onStop;  // runs inside stopRecordingScreen

  // Like the real one: a recording still under way or being finished is left alone.
  void startRecordingScreen() override {
    ++starts;
    if (currentState == State::idle || currentState == State::armed) currentState = State::armed;
  }
  void stopRecordingScreen() override {
    ++stops;
    if (onStop) onStop();
  }
  void abandonRecordingScreen() override {
    ++abandons;
    if (currentState == State::armed) currentState = State::idle;
  }
  bool isMirroring() override { return mirroring; }
  State state() override { return currentState; }
  uint16_t receiverControlPort() override { return port; }
  std::string lastFailure() override { return failure; }
  bool desktopSoundFailed() override { return desktopSoundLost; }
  // Like the real one: only a recording pauses, and only a paused one resumes.
  bool pauseRecording() override {
    ++pauses;
    if (currentState != State::recording || paused) return false;
    return paused = true;
  }
  bool resumeRecording() override {
    ++resumes;
    if (!paused) return false;
    paused = false;
    return true;
  }
  bool isPaused() override { return paused && currentState == State::recording; }
  double recordedSeconds() override { return recorded; }
};

}  // namespace lumavex::testing
